// Parsing the application version and deriving the version texts.
#include "input/application_identity.h"

#include <algorithm>
#include <charconv>

namespace zorvex {
namespace {

constexpr std::size_t max_version_parts = 4;

std::string joined(const AppVersion& version, std::size_t parts, char separator) {
    std::string text;
    for (std::size_t i = 0; i < parts; ++i) {
        if (i) text.push_back(separator);
        text.append(std::to_string(version[i]));
    }
    return text;
}

}  // namespace

std::optional<std::string> app_version_problem(std::string_view text) {
    const auto refused = [&](std::string_view why) {
        std::string problem = text.empty() ? std::string("the version is empty")
                                           : std::string("'").append(text).append("' ");
        return problem.append(why).append(" (1 to 4 numbers separated by dots, each 0 to 65535, such as 2.3.1)");
    };
    if (text.empty()) return refused("");
    std::size_t parts = 0;
    for (std::size_t at = 0; at <= text.size(); ++parts) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        const std::string_view part = text.substr(at, dot - at);
        if (parts == max_version_parts) return refused("has more than 4 numbers");
        if (part.empty()) return refused("has an empty number");
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        const bool too_large = error == std::errc::result_out_of_range || (error == std::errc{} && value > 65535);
        if (too_large) return refused(std::string("holds ").append(part).append(", above 65535"));
        if (error != std::errc{} || end != part.data() + part.size()) {
            return refused(std::string("holds '").append(part).append("', which is not a whole number"));
        }
        at = dot + 1;
    }
    return std::nullopt;
}

AppVersion parse_app_version(std::string_view text) {
    AppVersion version = {0, 0, 0, 0};
    std::size_t part = 0;
    for (std::size_t at = 0; at <= text.size() && part < version.size(); ++part) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        unsigned value = 0;
        std::from_chars(text.data() + at, text.data() + dot, value);
        version[part] = static_cast<std::uint16_t>(value);
        at = dot + 1;
    }
    return version;
}

std::string full_version(const AppVersion& version) { return joined(version, 4, '.'); }

std::string version_text(const AppVersion& version) { return joined(version, 3, '.') + "-" + full_version(version); }

std::string internal_name(const ApplicationIdentity& identity) {
    return identity.product + "_" + joined(identity.version, 3, '.');
}

std::string file_description(const ApplicationIdentity& identity) {
    return identity.description ? *identity.description : internal_name(identity) + ".exe";
}

}  // namespace zorvex
