// One line per entry as its record is read; the small entries the packer
// makes for `exe --run` kept until their content is whole, then shown.
#include "data/inspect_entries.h"

#include <algorithm>

#include "base/text.h"
#include "data/attached_format.h"
#include "input/entry_name.h"
#include "input/run_program.h"

namespace zorvex {
namespace {

// The packer writes these far smaller; a larger one is not shown.
constexpr std::uint64_t largest_kept = 1 << 20;

}  // namespace

void EntryListing::entry_started(const ParsedEntry& entry) {
    // One write a line: a package may hold millions of entries.
    const std::string name = quote(entry.name);
    line_.assign("  ").append(std::to_string(entry.size)).append("\t").append(name).append("\n");
    listing_.out() << line_;
    const auto label = [&] { return "entry #" + std::to_string(entry.number) + " " + name; };
    if (auto problem = entry_name_problem(entry.name)) listing_.problem(label() + ": name " + *problem);
    if (entry.number == 1 && entry.name.size() > max_first_name_units) {
        listing_.problem(label() + ": the first name should be at most " + std::to_string(max_first_name_units) +
                         " code units");
    }
    const bool made_for_run = entry.name == program_name_entry || entry.name == run_arguments_entry;
    if (made_for_run && entry.size <= largest_kept) kept_.emplace();
}

void EntryListing::entry_content(std::span<const unsigned char> bytes) {
    if (kept_) kept_->append(bytes.begin(), bytes.end());
}

// What the package starts: the program and its fixed arguments.
void EntryListing::entry_ended(const ParsedEntry& entry) {
    if (!kept_) return;
    std::ostream& out = listing_.out();
    if (entry.name == program_name_entry) {
        out << "runs: " << quote(*kept_) << "\n";
    } else {
        out << "fixed arguments:";
        for (std::size_t at = 0; at < kept_->size();) {
            const std::size_t end = std::min(kept_->find('\0', at), kept_->size());
            out << " " << quote(kept_->substr(at, end - at));
            at = end + 1;
        }
        out << "\n";
    }
    kept_.reset();
}

}  // namespace zorvex
