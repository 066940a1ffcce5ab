// Filling the resource script, manifest and build-constants templates of the
// launcher kit from one application identity.
#include "kit/launcher_sources.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "base/text.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

using Values = std::map<std::string, std::string>;

// Binary mode keeps the template's line ends as they are in the file.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Tests the input stream, which a failed open leaves in a failed state. An empty file sets the
    // failure flag on the string stream instead, so it is returned as empty text.
    if (!in) throw ToolchainError("cannot read " + quote(path));
    return text.str();
}

// Replaces each @NAME@ as CMake's configure_file(@ONLY) does, in one pass so
// that a value is never substituted into again. A placeholder this packer
// does not know means the kit comes from a different build.
std::string fill_template(const fs::path& path, const Values& values) {
    const std::string text = read_text(path);
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('@', at);
        // When no opening @ is found, close becomes npos as well, so the single test below covers
        // both a missing and an unpaired @.
        const std::size_t close = open == std::string::npos ? open : text.find('@', open + 1);
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        // Text before the @ is copied first, whichever branch follows. In "a@b@PRODUCT@" the first
        // pass copies "a", finds that "b" is no placeholder, keeps its @ and resumes at "b"; the
        // second pass copies "b" and puts in the value of PRODUCT.
        out.append(text, at, open - at);
        if (const auto value = values.find(name); value != values.end()) {
            out += value->second;
            at = close + 1;
        } else if (!name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos) {
            // Only names made of capitals and underscores are refused here; anything else between
            // two @ signs is taken as ordinary text.
            throw ToolchainError("launcher kit template " + quote(path) + " uses @" + name +
                                 "@, which this zorvex-pack does not fill: kit and packer come from different builds");
        } else {
            out += '@';
            // Steps past the opening @ alone, because the closing one may open a real placeholder.
            at = open + 1;
        }
    }
    // Copies what follows the last placeholder, which is an empty string when the template ends
    // with one.
    return out + text.substr(at);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of white space alone has to leave here, as the length below would otherwise be computed
    // from npos. For "  ab\n" first is 2 and the last kept position is 3, which gives a length of
    // 2.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Quotes and backslashes are left out because they would end the string or begin an escape.
bool stands_as_is(char16_t c) { return c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\'; }

// The template's strings are L"@NAME@": the values are their insides.
std::string resource_string_body(std::string_view utf8) {
    const std::string quoted = resource_script_string(utf8);
    // Drops the leading L and quote and the closing quote, three characters in all: L"ab" has size
    // 5, so 2 characters are taken from position 2.
    return quoted.substr(2, quoted.size() - 3);
}

// Company and copyright go after the six strings every launcher has, and
// only when given.
std::string optional_strings(const ApplicationIdentity& identity) {
    std::string lines;
    const auto add = [&](const char* key, const std::optional<std::string>& value) {
        // A value that is present but empty still gets its line; only an absent one is skipped.
        if (value) lines += std::string("            VALUE \"") + key + "\", " + resource_script_string(*value) + "\n";
    };
    add("CompanyName", identity.company);
    add("LegalCopyright", identity.copyright);
    return lines;
}

}  // namespace

// Escapes each UTF-16 unit by itself, so a character outside the basic plane becomes two escapes.
// The text a"b comes out as L"a\x0022b".
std::string resource_script_string(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8).value_or(u"\uFFFD");
    std::string out = "L\"";
    for (const char16_t c : text) {
        if (stands_as_is(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            // Holds a backslash, x, four digits and the terminating zero, 7 bytes; a 16-bit unit
            // cannot need more digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%04x", static_cast<unsigned>(c));
            out += escape;  // windres reads at most four digits after \x in a wide string
        }
    }
    return out + "\"";
}

std::string cpp_wide_literal_body(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8).value_or(u"\uFFFD");
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0x20 && c < 0x7F) {
            if (c == u'"' || c == u'\\') out.push_back('\\');  // universal character names may not name these
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Joins a surrogate pair into one code point, and ++i consumes the second half so that the
        // loop does not write it again. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
        // written as \U0001f600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        char escape[12];
        if (c < 0x10000) std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        else std::snprintf(escape, sizeof escape, "\\U%08x", static_cast<unsigned>(c));
        out += escape;
    }
    return out;
}

// The product name is prepared twice, since the resource script and the C++ source escape text
// differently. A new placeholder in a template needs an entry in that template's own map, or
// fill_template throws.
LauncherSources launcher_sources(const LauncherKit& kit, const ApplicationIdentity& identity,
                                 const ResourceFiles& files, const TargetSettings& target) {
    const std::string version = full_version(identity.version);
    const Values resource_values = {
        {"PRODUCT", resource_string_body(identity.product)},
        {"VERSION", version},
        {"VERSION_NUMBERS", version_numbers(identity.version)},
        {"INTERNAL_NAME", resource_string_body(internal_name(identity))},
        {"DESCRIPTION", resource_string_body(file_description(identity))},
        {"OPTIONAL_STRINGS", optional_strings(identity)},
        {"MANIFEST", files.manifest},
        {"ICON_LINE", "1 ICON \"" + files.icon + "\""},
        {"ATTACHED_DATA_LINE", "27 RCDATA \"" + files.attached_data + "\""},
    };
    const Values manifest_values = {{"ASSEMBLY", identity.assembly}, {"VERSION", version}};
    const Values constants_values = {{"PRODUCT", cpp_wide_literal_body(identity.product)},
                                     {"VERSION_TEXT", version_text(identity.version)},
                                     {"TARGET_SPEC", cpp_wide_literal_body(target.spec)},
                                     {"EXTRACT_ONCE", target.extract_once ? "true" : "false"},
                                     {"PARENT_STARTS_PROGRAM", target.parent_starts_program ? "true" : "false"}};
    // The order has to match the fields of LauncherSources. The templates are also filled in this
    // order, so the first one that fails is the one reported.
    return {fill_template(kit.resource_template, resource_values),
            trimmed(fill_template(kit.manifest_template, manifest_values)),
            fill_template(kit.constants_template, constants_values)};
}

}  // namespace zorvex
