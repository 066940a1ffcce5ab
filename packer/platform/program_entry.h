// The packer's own entry, called by the platform's main with the command
// line's arguments after the program name, as UTF-8; returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace zorvex {

int packer_main(const std::vector<std::string>& arguments);

}  // namespace zorvex
