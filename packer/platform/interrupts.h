// Interrupts (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C, Ctrl+Break and
// the console closing): the running tool stopped, the files the run holds
// open closed, everything it made removed, then the process ends.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace zorvex {

// Called first in main, before any other thread exists, so that every
// thread inherits the blocked signals. A signal the packer was started with
// ignored (nohup, a background job) stays ignored, and so does Ctrl+C on
// Windows for a process started with it disabled.
void start_interrupt_handling();

// Holds off the clean-up of an interrupt while a file is made and
// registered, or handed over and forgotten, or read or written, so that it
// sees both or neither and closes no file in use. An interrupt that arrived
// meanwhile ends the process when this is taken next.
std::unique_lock<std::mutex> hold_interrupts();

// The following are called with hold_interrupts() held.
void remove_on_interrupt(const std::filesystem::path& path);
void forget_on_interrupt(const std::filesystem::path& path);
// Windows deletes no file that is open, so an interrupt closes them first.
void close_on_interrupt(std::FILE* file);
void forget_open_file(std::FILE* file);
// The tools being run (see tool_process.h), several at once, stopped first.
struct RunningTool;
void stop_on_interrupt(RunningTool* tool);
void forget_running_tool(RunningTool* tool);

}  // namespace zorvex
