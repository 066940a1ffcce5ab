// The launch spine end to end: resource 27 missing, too short or without its
// signature ends with the header message, status 2 and nothing unpacked.
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

// msvcrt's standard output is in text mode: puts' line feed arrives as CR LF.
const std::string header_message = "Error, couldn't find attached data header.\r\n";

struct bad_header {
    const char* label;
    std::optional<bytes> data;
    friend void PrintTo(const bad_header& header, std::ostream* out) { *out << header.label; }
};

class BadHeader : public testing::TestWithParam<bad_header> {};

TEST_P(BadHeader, EndsWithHeaderMessageAndCreatesNothing)
{
    std::wstring exe = packaged_launcher(scratch_directory(), GetParam().data);
    run_result result = run(exe, {.arguments = {L"some", L"arguments"}});
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, header_message);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
}

bytes valid_data_with(size_t position, uint8_t value)
{
    bytes data = package({{L"app.dll", program_library()}});
    data[position] = value;
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Spine, BadHeader,
    testing::Values(bad_header{"missing", std::nullopt}, bad_header{"one_byte", bytes{'W'}},
                    bad_header{"two_bytes", bytes{'W', 'Q'}},
                    bad_header{"first_byte", valid_data_with(0, 'w')},
                    bad_header{"second_byte", valid_data_with(1, 'q')},
                    bad_header{"third_byte", valid_data_with(2, 0)},
                    bad_header{"only_signature_reversed", bytes{'J', 'Q', 'W'}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
