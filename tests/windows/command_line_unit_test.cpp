// The child's command line: the quoting rule's worked cases, the 32,767-character
// bound, and generated arguments round-tripped through both splitters a child may use.
#include "child/child.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::wstring quoted(const wchar_t* argument)
{
    std::vector<wchar_t> line(command_line_capacity, L'\0');
    append_quoted_argument(line, argument);
    return line.data();
}

std::wstring joined(const std::vector<std::wstring>& arguments)
{
    std::vector<const wchar_t*> vector;
    for (const auto& argument : arguments)
        vector.push_back(argument.c_str());
    std::vector<wchar_t> line(command_line_capacity, L'\0');
    join_arguments(line, static_cast<int>(vector.size()), vector.data());
    return line.data();
}

struct quoting_case {
    const wchar_t* argument;
    const wchar_t* appended;
};

TEST(QuotingRule, AppendsEachArgumentAsTheRuleSays)
{
    const quoting_case cases[] = {
        {L"hello", L"hello"},
        {L"two words", LR"("two words")"},
        {LR"(say "hi")", LR"("say \"hi\"")"},
        {LR"(C:\My Dir\)", LR"("C:\My Dir\\")"},
        {LR"(C:\dir\)", LR"(C:\dir\)"},
        {LR"(a\"b)", LR"("a\\\"b")"},
        {LR"(C:\a b\c)", LR"("C:\a b\c")"},
        {L"", LR"("")"},
        // Backslashes without a quote anywhere pass verbatim, however many.
        {LR"(\\server\share\\)", LR"(\\server\share\\)"},
        {L"   ", L"\"   \""},
        // Tab, line feed and vertical tab trigger quoting on their own.
        {L"a\tb", L"\"a\tb\""},
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        {L"\"", LR"("\"")"},
        {LR"(\\")", LR"("\\\\\"")"},
        {LR"(x y\\)", LR"("x y\\\\")"},
        {L"\u00e9t\u00e9 \U0001F600", L"\"\u00e9t\u00e9 \U0001F600\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoted(c.argument), c.appended)
            << "argument " << testing::PrintToString(std::wstring(c.argument));
}

TEST(QuotingRule, AppendsAfterTextAlreadyInTheLine)
{
    std::vector<wchar_t> line(command_line_capacity, L'\0');
    append_quoted_argument(line, L"first");
    append_quoted_argument(line, L"a b");
    EXPECT_STREQ(line.data(), L"first\"a b\"");
}

TEST(JoinedLine, QuotesModulePathWithSpaceAndSeparatesBySingleSpaces)
{
    EXPECT_EQ(joined({LR"(C:\Program Files\tool.exe)", L"--name", L"two words"}),
              LR"("C:\Program Files\tool.exe" --name "two words")");
}

TEST(JoinedLine, EmptyArgumentsAreWrittenAsTwoQuotes)
{
    EXPECT_EQ(joined({LR"(C:\Apps\tool.exe)", L"", L"x"}), LR"(C:\Apps\tool.exe "" x)");
    EXPECT_EQ(joined({LR"(C:\Apps\tool.exe)", L"x", L""}), LR"(C:\Apps\tool.exe x "")");
    EXPECT_EQ(joined({LR"(C:\Apps\tool.exe)"}), LR"(C:\Apps\tool.exe)");
}

TEST(JoinedLine, EmptyArgumentKeepsItsPlaceWhenSplitAgain)
{
    int count = 0;
    std::wstring line = joined({LR"(C:\Apps\tool.exe)", L"--name", L"", L"--verbose"});
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::wstring> actual(split, split + count);
    LocalFree(split);
    EXPECT_EQ(actual, (std::vector<std::wstring>{LR"(C:\Apps\tool.exe)", L"--name", L"", L"--verbose"}));
}

// A line whose joined text has `length` characters: a short module path and
// one quoted argument that ends in a doubled backslash.
std::vector<std::wstring> arguments_joining_to(size_t length)
{
    const std::wstring module = LR"(C:\x.exe)";
    const size_t fixed = module.size() + 1 + 5;  // separator, two quotes, a space, "\\"
    return {module, L" " + std::wstring(length - fixed, L'x') + L"\\"};
}

TEST(JoinedLine, FillsTheBufferUpTo32767Characters)
{
    for (size_t length : {size_t{32766}, size_t{32767}}) {
        std::vector<std::wstring> arguments = arguments_joining_to(length);
        std::wstring expected = arguments[0] + L" \"" + arguments[1] + L"\\\"";
        std::wstring line = joined(arguments);
        EXPECT_EQ(line.size(), length);
        EXPECT_EQ(line, expected);
    }
}

TEST(JoinedLineDeathTest, LineOf32768CharactersAborts)
{
    std::vector<std::wstring> arguments = arguments_joining_to(32768);
    EXPECT_EXIT(joined(arguments), testing::ExitedWithCode(3), "");
}

// ---- Round trip: join generated arguments, split them again ----

// Pieces that the quoting rule treats differently: plain text, each trigger
// character, backslash runs (which end up before quotes, other text or the
// end), non-ASCII text including a surrogate pair, and spaces the splitters
// must not take for separators.
const wchar_t* const pieces[] = {
    L"a",      L"Zq",     L"-",       L" ",      L"  ",      L"\t",     L"\n",
    L"\v",     L"\"",     L"\\",      L"\\\\",   L"\\\\\\",  L"\\\"",   L"\\\\\"",
    L"\u00e9", L"\u4e2d", L"\u00a0",  L"\u3000", L"\U0001F600",
};

std::vector<std::wstring> generated_arguments(size_t count)
{
    std::mt19937 random(0x5eed1234);
    std::uniform_int_distribution<size_t> piece_count(0, 6);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::vector<std::wstring> arguments;
    for (size_t i = 0; i < count; ++i) {
        std::wstring argument;
        for (size_t n = piece_count(random); n > 0; --n)
            argument += pieces[piece(random)];
        arguments.push_back(argument);
    }
    return arguments;
}

// The program path followed by one slice of the generated arguments, empty
// ones included; a splitter must give back exactly these.
struct batch {
    std::vector<std::wstring> arguments;
};

std::vector<batch> batches_for(const std::wstring& program)
{
    constexpr size_t argument_total = 5000;
    constexpr size_t per_line = 250;  // at most about 41 characters each: far below the limit
    std::vector<std::wstring> generated = generated_arguments(argument_total);
    std::vector<batch> batches;
    for (size_t start = 0; start < generated.size(); start += per_line) {
        batch b{{program}};
        for (size_t i = start; i < start + per_line && i < generated.size(); ++i)
            b.arguments.push_back(generated[i]);
        batches.push_back(b);
    }
    return batches;
}

TEST(RoundTrip, GeneratedArgumentsCoverWhatMatters)
{
    // Guards the generator itself: the property below is only as strong as its input.
    std::vector<std::wstring> arguments = generated_arguments(5000);
    auto count_if = [&](auto predicate) {
        return std::count_if(arguments.begin(), arguments.end(), predicate);
    };
    EXPECT_GT(count_if([](const auto& a) { return a.empty(); }), 100);
    EXPECT_GT(count_if([](const auto& a) { return a.find(L"\\\"") != a.npos; }), 100);
    EXPECT_GT(count_if([](const auto& a) {
                  return a.ends_with(L"\\") && a.find_first_of(L" \t\"") != a.npos;
              }),
              100);
    EXPECT_GT(count_if([](const auto& a) {
                  return a.find(L'\v') != a.npos && a.find_first_of(L" \t") == a.npos;
              }),
              20);
    EXPECT_GT(count_if([](const auto& a) { return a.find(L"\U0001F600") != a.npos; }), 100);
}

TEST(RoundTrip, CommandLineToArgvWGivesTheArgumentsBack)
{
    for (const batch& b : batches_for(LR"(C:\Apps\tool.exe)")) {
        std::wstring line = joined(b.arguments);
        int count = 0;
        wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::wstring> actual(split, split + count);
        LocalFree(split);
        ASSERT_EQ(actual, b.arguments) << "line: " << testing::PrintToString(line);
    }
}

// Runs argv_echo with `command_line` and decodes what it prints: the C
// runtime's own argument vector, one "=" line of hex UTF-16 units each.
std::vector<std::wstring> c_runtime_split(const std::wstring& program, std::wstring command_line)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
    DWORD error = GetLastError();
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        throw std::runtime_error("cannot start argv_echo: CreateProcessW failed with error "
                                 + std::to_string(error));
    }
    std::string output;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0)
        output.append(chunk, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, 60000);  // a safety net; the pipe has closed already
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    std::vector<std::wstring> split;
    size_t position = 0;
    while (position < output.size()) {
        size_t end = output.find('\n', position);
        std::string line = output.substr(position, end - position);
        position = end == std::string::npos ? output.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] != '=')
            throw std::runtime_error("unexpected output: " + line);
        std::wstring argument;
        for (size_t i = 1; i + 4 <= line.size(); i += 4)
            argument += static_cast<wchar_t>(std::stoul(line.substr(i, 4), nullptr, 16));
        split.push_back(argument);
    }
    return split;
}

TEST(RoundTrip, CRuntimeArgumentVectorGivesTheArgumentsBack)
{
    const std::wstring program = harness::from_unix_path(ZORVEX_TEST_ARGV_ECHO);
    for (const batch& b : batches_for(program)) {
        std::wstring line = joined(b.arguments);
        ASSERT_EQ(c_runtime_split(program, line), b.arguments)
            << "line: " << testing::PrintToString(line);
    }
}

}  // namespace
