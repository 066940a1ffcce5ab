// The application version as `--app-version` takes it, and the version texts
// and file names derived from an application's identity.
#include <gtest/gtest.h>

#include "input/application_identity.h"

namespace zorvex {
namespace {

// Each row goes through both functions, since a text the checker accepts must also parse to the
// right numbers.
TEST(AppVersion, OneToFourNumbersWithMissingOnesZero) {
    // Numbers fill from the left and the rest stay zero, so "5" becomes 5.0.0.0. Leading zeros are
    // plain decimal, not octal: "007.10" gives 7 and 10. The last row holds the highest value
    // allowed in all four places.
    const std::pair<const char*, AppVersion> cases[] = {
        {"2.3.1", {2, 3, 1, 0}},  {"2.3.1.7", {2, 3, 1, 7}}, {"5", {5, 0, 0, 0}},
        {"0.0", {0, 0, 0, 0}},    {"007.10", {7, 10, 0, 0}}, {"65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
    };
    for (const auto& [text, version] : cases) {
        EXPECT_EQ(app_version_problem(text), std::nullopt) << text;
        EXPECT_EQ(parse_app_version(text), version) << text;
    }
}

TEST(AppVersion, RefusesMalformedTextAndSaysWhy) {
    // The twenty nines exceed even a 64-bit integer, yet the message must quote them in full
    // rather than a wrapped or clamped value. Signs, letters and spaces count as part of the
    // faulty number, so "1 .2" is reported as holding '1 ' with its space.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3.4.5", "'1.2.3.4.5' has more than 4 numbers"},
        {"70000", "'70000' holds 70000, above 65535"},
        {"1.99999999999999999999", "holds 99999999999999999999, above 65535"},
        {"1..2", "'1..2' has an empty number"},
        {"1.", "'1.' has an empty number"},
        {".1", "'.1' has an empty number"},
        {"", "the version is empty"},
        {"1.2a", "holds '2a', which is not a whole number"},
        {"-1", "holds '-1', which is not a whole number"},
        {"+1", "holds '+1', which is not a whole number"},
        {"v2", "holds 'v2', which is not a whole number"},
        {"1 .2", "holds '1 ', which is not a whole number"},
    };
    for (const auto& [text, reason] : cases) {
        const auto problem = app_version_problem(text);
        // Stops here when no problem is reported, because the next lines dereference the optional.
        ASSERT_TRUE(problem) << text;
        EXPECT_NE(problem->find(reason), std::string::npos) << *problem;
        EXPECT_NE(problem->find("1 to 4 numbers separated by dots, each 0 to 65535"), std::string::npos) << *problem;
    }
}

TEST(ApplicationIdentity, DerivedTextsFollowTheVersion) {
    // Version and description are left at their defaults, so the first four checks also pin the
    // default version 1.0.0.0.
    ApplicationIdentity identity{.product = "Caf\xc3\xa9 Manager", .assembly = "Zorvex.Caf_Manager"};
    EXPECT_EQ(full_version(identity.version), "1.0.0.0");
    EXPECT_EQ(version_text(identity.version), "1.0.0-1.0.0.0");
    EXPECT_EQ(internal_name(identity), "Caf\xc3\xa9 Manager_1.0.0");
    EXPECT_EQ(file_description(identity), "Caf\xc3\xa9 Manager_1.0.0.exe");

    identity.version = {2, 3, 1, 7};
    EXPECT_EQ(full_version(identity.version), "2.3.1.7");
    EXPECT_EQ(version_text(identity.version), "2.3.1-2.3.1.7");
    EXPECT_EQ(internal_name(identity), "Caf\xc3\xa9 Manager_2.3.1");
    EXPECT_EQ(file_description(identity), "Caf\xc3\xa9 Manager_2.3.1.exe");

    // A description of its own replaces the derived text whole, with no version or ".exe" added.
    identity.description = "Runs the caf\xc3\xa9";
    EXPECT_EQ(file_description(identity), "Runs the caf\xc3\xa9");
}

}  // namespace
}  // namespace zorvex
