// Progress of a long pack on a terminal: bytes done out of the total on
// stderr, redrawn in place at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zorvex {

class TerminalProgress {
public:
    explicit TerminalProgress(std::FILE* out) : out_(out) {}
    // Ends an unfinished line, so that an error message starts on its own.
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void update(std::uint64_t done, std::uint64_t total);
    // Draws the final state and ends the line, if anything was drawn.
    void finish();

private:
    void draw();

    std::FILE* out_;
    std::uint64_t done_ = 0, total_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
    bool line_open_ = false;
};

}  // namespace zorvex
