// The bounded text helpers at capacity - 1, capacity and capacity + 1: a text
// that does not fit ends the process through abort() and is never cut.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr size_t capacity = 8;  // seven characters and the terminator

TEST(BoundedText, AppendFillsUpToCapacity)
{
    wchar_t buffer[capacity] = L"abc";
    text_append(buffer, L"defg");  // 7 characters: exactly the capacity with its NUL
    EXPECT_STREQ(buffer, L"abcdefg");
    EXPECT_FALSE(text_fits(buffer, 1));
}

TEST(BoundedText, AppendOneShortOfCapacityLeavesRoomForOne)
{
    wchar_t buffer[capacity] = L"abc";
    text_append(buffer, L"def");
    EXPECT_STREQ(buffer, L"abcdef");
    EXPECT_TRUE(text_fits(buffer, 1));
    EXPECT_FALSE(text_fits(buffer, 2));
}

TEST(BoundedTextDeathTest, AppendPastCapacityAborts)
{
    EXPECT_EXIT(
        {
            wchar_t buffer[capacity] = L"abc";
            text_append(buffer, L"defgh");
        },
        testing::ExitedWithCode(3), "");
}

TEST(BoundedTextDeathTest, CopyPastCapacityAborts)
{
    EXPECT_EXIT(
        {
            wchar_t buffer[capacity];
            text_copy(buffer, L"12345678");
        },
        testing::ExitedWithCode(3), "");
}

TEST(BoundedText, CopyAtCapacityAndOneBelow)
{
    wchar_t buffer[capacity];
    text_copy(buffer, L"1234567");
    EXPECT_STREQ(buffer, L"1234567");
    text_copy(buffer, L"123456");
    EXPECT_STREQ(buffer, L"123456");
}

TEST(BoundedTextDeathTest, UnterminatedBufferAborts)
{
    EXPECT_EXIT(
        {
            wchar_t buffer[capacity];
            std::fill(std::begin(buffer), std::end(buffer), L'x');
            text_length(buffer);
        },
        testing::ExitedWithCode(3), "");
}

TEST(BoundedText, CutAtLastBackslash)
{
    wchar_t path[capacity] = L"a\\b\\c";
    EXPECT_TRUE(text_cut_at_last_backslash(path));
    EXPECT_STREQ(path, L"a\\b");
    wchar_t bare[capacity] = L"abc";
    EXPECT_FALSE(text_cut_at_last_backslash(bare));
    EXPECT_STREQ(bare, L"abc");
}

TEST(SystemText, ClassifiesFillResults)
{
    EXPECT_EQ(classify_fill(0, 10), fill::failed);
    EXPECT_EQ(classify_fill(9, 10), fill::fits);      // nine characters and the NUL
    EXPECT_EQ(classify_fill(10, 10), fill::too_small);  // cut to the capacity
    EXPECT_EQ(classify_fill(11, 10), fill::too_small);  // size needed
}

}  // namespace

namespace {

struct utf8_case {
    const wchar_t* text;
    const char* encoded;
};

TEST(Utf8Text, EncodesEveryPlaneAndShowsLoneSurrogates)
{
    const utf8_case cases[] = {
        {L"C:\\a b", "C:\\a b"},
        {L"\u00E9", "\xC3\xA9"},
        {L"\u03A9\u4E2D", "\xCE\xA9\xE4\xB8\xAD"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"a\xD800" L"b", "a\xEF\xBF\xBD" "b"},   // high surrogate without its pair
        {L"a\xDC00", "a\xEF\xBF\xBD"},            // low surrogate alone
        {L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order
        {L"\xD800", "\xEF\xBF\xBD"},               // at the very end
    };
    for (const auto& c : cases) {
        char buffer[32];
        size_t length = utf8_from_wide(buffer, c.text);
        EXPECT_EQ(std::string(buffer, length), c.encoded) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(Utf8TextDeathTest, TextThatDoesNotFitAborts)
{
    char buffer[4];
    EXPECT_EQ(utf8_from_wide(buffer, L"abc"), 3u);
    EXPECT_EXIT(utf8_from_wide(buffer, L"\u00E9\u00E9"), testing::ExitedWithCode(3), "");
}

}  // namespace
