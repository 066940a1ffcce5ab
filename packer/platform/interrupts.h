// SIGINT, SIGTERM and SIGHUP: the running tool stopped, every file and
// directory the run made removed, exit status 128 + the signal number.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>

namespace zorvex {

// Called first in main, before any other thread exists, so that every
// thread inherits the blocked signals. A signal the packer was started with
// ignored (nohup, a background job) stays ignored.
void start_interrupt_handling();

// Holds off the clean-up of an interrupt while a file is made and
// registered, or handed over and forgotten, so that it sees both or neither.
// An interrupt that arrived meanwhile ends the process when this is taken.
std::unique_lock<std::mutex> hold_interrupts();

// The following are called with hold_interrupts() held.
void remove_on_interrupt(const std::filesystem::path& path);
void forget_on_interrupt(const std::filesystem::path& path);
// The process group of the tool being run, stopped first; 0 for none.
void set_running_tool(pid_t process_group);

}  // namespace zorvex
