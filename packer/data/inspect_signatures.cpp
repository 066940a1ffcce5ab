// One line per program or DLL, then how many are unsigned: a package meant
// for locked-down Windows should show none.
#include "data/inspect_signatures.h"

#include <algorithm>
#include <ostream>

#include "base/text.h"
#include "input/dll_closure.h"

namespace zorvex {
namespace {

using State = SignatureCheck::State;

// Checks signatures while the entries stream by and reports them together at the end. Starting an
// entry decides whether current_ gets a checker, its content feeds that checker, and ending it
// moves the outcome into listed_, so one checker at a time is held however many entries there are.
// data_ended then prints the list and the counts, and raises a problem for a signature that does
// not verify.
std::string by(const SignatureCheck& check) { return check.signer.empty() ? "" : " by " + quote(check.signer); }

}  // namespace

void SignatureListing::entry_started(const ParsedEntry& entry) {
    const bool first = first_;
    first_ = false;
    current_.reset();
    if (!first && !has_module_extension(utf16_to_utf8(entry.name))) return;
    current_.emplace();
}

void SignatureListing::entry_content(std::span<const unsigned char> bytes) {
    // Content stops being fed once the checker has what it needs; entry_ended still collects the
    // result.
    if (current_ && current_->needs_more()) current_->feed(bytes.data(), bytes.size());
}

void SignatureListing::entry_ended(const ParsedEntry& entry) {
    if (!current_) return;
    const SignatureCheck check = current_->finish();
    current_.reset();
    // An extension does not make a file an image, so such files drop out here and count neither in
    // the heading nor below it.
    if (check.state != State::not_an_image) listed_.push_back({entry.name, check});
}

void SignatureListing::data_ended(const StreamTotals&) {
    std::ostream& out = listing_.out();
    const auto count = [&](State state) {
        return std::count_if(listed_.begin(), listed_.end(), [&](const Listed& file) { return file.check.state == state; });
    };
    out << "signatures of the " << listed_.size() << (listed_.size() == 1 ? " program or DLL:\n" : " programs and DLLs:\n");
    for (const Listed& file : listed_) {
        const SignatureCheck& check = file.check;
        switch (check.state) {
            case State::verified:
                out << "  signed        " << quote(file.name) << by(check) << (check.timestamped ? ", time-stamped" : "");
                break;
            case State::not_signed: out << "  unsigned      " << quote(file.name); break;
            case State::not_checked:
                out << "  not checked   " << quote(file.name) << by(check) << ": " << check.reason;
                break;
            case State::does_not_verify:
                out << "  DOES NOT VERIFY " << quote(file.name) << by(check) << ": " << check.reason;
                break;
            case State::not_an_image: break;
        }
        out << "\n";
    }
    // Files not checked appear in the list but in neither count: two unsigned and one not checked
    // give "2 unsigned".
    out << count(State::not_signed) << " unsigned";
    if (const auto broken = count(State::does_not_verify)) out << ", " << broken << " whose signature does not verify";
    out << "\n";
    // An unsigned or unchecked file is listed without adding to the problems.
    for (const Listed& file : listed_) {
        if (file.check.state != State::does_not_verify) continue;
        listing_.problem(quote(file.name) + ": its signature" + by(file.check) + " does not verify: " + file.check.reason);
    }
}

}  // namespace zorvex
