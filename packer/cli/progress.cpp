// Throttled in-place progress line ("\r" redraws) for interactive packing.
#include "cli/progress.h"

namespace zorvex {

// Keeps one terminal line up to date by redrawing it after a carriage return; line_open_ marks a
// drawn line still lacking its newline, which finish or this destructor supplies.
TerminalProgress::~TerminalProgress() {
    if (line_open_) std::fputc('\n', out_);
}

void TerminalProgress::update(std::uint64_t done, std::uint64_t total) {
    done_ = done;
    total_ = total;
    const auto now = std::chrono::steady_clock::now();
    // A skipped update still stores its counts, so finish draws the latest ones.
    if (line_open_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    draw();
}

void TerminalProgress::finish() {
    if (!line_open_) return;
    draw();
    std::fputc('\n', out_);
    std::fflush(out_);
    line_open_ = false;
}

void TerminalProgress::draw() {
    constexpr double mebibyte = 1024.0 * 1024.0;
    // A zero total shows 100% instead of dividing by zero.
    const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 100;
    std::fprintf(out_, "\rpacking: %.1f of %.1f MiB (%d%%)", done_ / mebibyte, total_ / mebibyte, percent);
    std::fflush(out_);
    line_open_ = true;
}

}  // namespace zorvex
