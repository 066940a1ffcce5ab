// Product and assembly names: what the version strings, the manifest and the
// PRODUCT text can carry, and the assembly name derived from a product.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/launcher_names.h"

namespace zorvex {
namespace {

TEST(ProductName, AcceptsPrintableTextOfAnyScriptThatFitsAFileName) {
    for (const std::string& name :
         {std::string("Demo"), std::string("My App 2"), std::string("a"), std::string("Tool (x64) - 'beta'; 100% {fun}"),
          std::string("Acme Inc."), std::string(64, 'x'), std::string("Caf\xc3\xa9 Manager"),
          std::string("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), std::string("Smile \xf0\x9f\x98\x80"),
          [] { std::string e; for (int i = 0; i < 64; ++i) e += "\xc3\xa9"; return e; }()}) {
        EXPECT_EQ(product_name_problem(name), std::nullopt) << name;
    }
}

TEST(ProductName, RefusesWhatWouldBreakAFileNameOrALine) {
    const struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {"", "is empty"},
        {std::string(65, 'x'), "has 65 characters; at most 64"},
        {[] { std::string e; for (int i = 0; i < 65; ++i) e += "\xc3\xa9"; return e; }(), "has 65 characters"},
        {"say \"hi\"", "may not hold '\"'"},
        {"back\\slash", "may not hold '\\'"},
        {"a/b", "may not hold '/'"},
        {"what?", "may not hold '?'"},
        {"tab\there", "control characters, such as U+0009"},
        {"next\xc2\x85line", "control characters, such as U+0085"},
        {"caf\xe9", "not valid UTF-8"},
        {" padded", "may not start or end with a space"},
        {"padded ", "may not start or end with a space"},
    };
    for (const auto& test : cases) {
        const auto problem = product_name_problem(test.name);
        ASSERT_TRUE(problem) << test.name;
        EXPECT_NE(problem->find(test.reason), std::string::npos) << *problem;
    }
}

TEST(VersionString, TakesAnyPrintableTextUpTo1024Characters) {
    for (const std::string& text : {std::string("Manages the caf\xc3\xa9's \"orders\" \\ tables"),
                                    std::string("\xc2\xa9 2026 Caf\xc3\xa9 Ltd."), std::string(1024, 'x'), std::string(" ")}) {
        EXPECT_EQ(version_string_problem("description", text), std::nullopt) << text;
    }
    const std::pair<std::string, const char*> refused[] = {
        {"", "the company name is empty"},
        {std::string(1025, 'x'), "the company name has 1025 characters; at most 1024 are allowed"},
        {"two\nlines", "the company name may not hold control characters, such as U+000A"},
        {"\xff", "the company name is not valid UTF-8"},
    };
    for (const auto& [text, reason] : refused) {
        const auto problem = version_string_problem("company name", text);
        ASSERT_TRUE(problem) << text;
        EXPECT_EQ(*problem, reason);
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
        {"Caf\xc3\xa9 Manager", "Zorvex.Caf_Manager"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "Zorvex._"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(default_assembly_name(test.product), test.assembly);
        EXPECT_EQ(assembly_name_problem(default_assembly_name(test.product)), std::nullopt) << test.product;
    }
}

}  // namespace
}  // namespace zorvex
