// Builds tiny PE images in memory for tests: headers, one section, an
// optional export table and an optional RT_RCDATA 27 resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvex::testing {

struct PeShape {
    std::uint16_t machine = 0x8664;
    bool pe32_plus = true;
    bool dll = true;
    std::uint16_t subsystem = 2;  // Windows GUI; 3 is console
    std::vector<std::string> exports = {"run_code"};
    std::optional<std::string> resource_27;
};

std::string build_pe(const PeShape& shape);

// A program library the launcher accepts.
inline std::string valid_library() { return build_pe({}); }

}  // namespace zorvex::testing
