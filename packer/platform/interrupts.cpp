// The signals are blocked in every thread and taken by one thread of their
// own with sigwait: the clean-up runs as ordinary code, not in a handler.
#include "platform/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvex {
namespace {

namespace fs = std::filesystem;

std::mutex state_guard;
// Never destroyed, so that an interrupt during the process's exit still finds it.
std::vector<fs::path>& made_paths = *new std::vector<fs::path>;  // removed newest first
pid_t tool_group = 0;

// No live process is left in the group. Zombies do not count: a tool's child
// that ends after the tool is reaped by whatever adopts it, which may take
// its time (kill(-group, 0) would still find it).
bool group_is_gone(pid_t group) {
    if (kill(-group, 0) != 0) return true;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        long parent = 0, process_group = 0;
        if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return false;
    }
    return true;
}

// SIGTERM lets the tool remove its own temporary files (which go to the work
// directory anyway, see run_tool); SIGKILL follows for one that lingers.
void stop_tool(pid_t group) {
    kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!group_is_gone(group) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(-group, SIGKILL);
    for (int i = 0; i < 200 && !group_is_gone(group); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The main thread may still be writing a file into a directory being
// removed; once the directory itself is gone nothing can appear in it.
void remove_made(const fs::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code error;
        fs::remove_all(path, error);
        if (!fs::exists(fs::symlink_status(path, error))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

[[noreturn]] void clean_up_and_exit(int signal) {
    state_guard.lock();  // never released: the process ends here
    if (tool_group > 0) stop_tool(tool_group);
    for (auto path = made_paths.rbegin(); path != made_paths.rend(); ++path) remove_made(*path);
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    const std::string message = std::string("\nzorvex-pack: interrupted by ") + name +
                                "; removed everything this run had made\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, message.data(), message.size());
    _exit(128 + signal);
}

}  // namespace

void start_interrupt_handling() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&signals, signal);
    }
    if (sigisemptyset(&signals)) return;
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (int signal = 0;;) {
            if (sigwait(&signals, &signal) == 0) clean_up_and_exit(signal);
        }
    }).detach();
}

std::unique_lock<std::mutex> hold_interrupts() { return std::unique_lock<std::mutex>(state_guard); }

void remove_on_interrupt(const fs::path& path) { made_paths.push_back(fs::absolute(path)); }

void forget_on_interrupt(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    made_paths.erase(std::remove(made_paths.begin(), made_paths.end(), absolute), made_paths.end());
}

void set_running_tool(pid_t process_group) { tool_group = process_group; }

}  // namespace zorvex
