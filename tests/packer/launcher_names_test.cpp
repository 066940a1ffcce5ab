// Product and assembly names: what the version strings, the manifest and the
// PRODUCT text can carry, and the assembly name derived from a product.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_names.h"

namespace zorvex {
namespace {

TEST(ProductName, AcceptsPrintableAsciiThatFitsAFileName) {
    for (const char* name : {"Demo", "My App 2", "a", "Tool (x64) - 'beta'; 100% {fun}", "Acme Inc.",
                             "0123456789012345678901234567890123456789012345678901234567890123"}) {
        EXPECT_EQ(product_name_problem(name), std::nullopt) << name;
    }
}

TEST(ProductName, RefusesWhatWouldBreakAStringOrAFileName) {
    const struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {"", "is empty"},
        {std::string(65, 'x'), "has 65 characters; at most 64"},
        {"say \"hi\"", "may not hold '\"'"},
        {"back\\slash", "may not hold '\\'"},
        {"a/b", "may not hold '/'"},
        {"what?", "may not hold '?'"},
        {"tab\there", "byte 0x09"},
        {"caf\xc3\xa9", "byte 0xc3"},
        {" padded", "may not start or end with a space"},
        {"padded ", "may not start or end with a space"},
    };
    for (const auto& test : cases) {
        const auto problem = product_name_problem(test.name);
        ASSERT_TRUE(problem) << test.name;
        EXPECT_NE(problem->find(test.reason), std::string::npos) << *problem;
    }
}

TEST(AssemblyName, AcceptsIdentityNamesAndRefusesTheRest) {
    for (const char* name : {"Zorvex.Demo", "a", "Company.Product-2_x"}) {
        EXPECT_EQ(assembly_name_problem(name), std::nullopt) << name;
    }
    for (const std::string& name : std::vector<std::string>{"", "has space", ".lead", "trail.", "two..dots", "quote\"", std::string(129, 'a')}) {
        EXPECT_TRUE(assembly_name_problem(name)) << name;
    }
}

TEST(AssemblyName, DerivedFromEveryValidProductIsValid) {
    const struct {
        const char* product;
        const char* assembly;
    } cases[] = {
        {"Demo", "Zorvex.Demo"},
        {"My App", "Zorvex.My_App"},
        {"Tool (x64) - beta", "Zorvex.Tool_x64_-_beta"},
        {"Acme Inc.", "Zorvex.Acme_Inc"},
        {"a..b", "Zorvex.a.b"},
        {".", "Zorvex"},
        {"!!!", "Zorvex._"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(default_assembly_name(test.product), test.assembly);
        EXPECT_EQ(assembly_name_problem(default_assembly_name(test.product)), std::nullopt) << test.product;
    }
}

}  // namespace
}  // namespace zorvex
