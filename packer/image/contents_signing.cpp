// Workers take the next file until none is left or one has failed; the
// failure reported is that of the first file in the package's order, so
// that the same input always gives the same message.
#include "image/contents_signing.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "base/errors.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/tool_process.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

std::string lower_extension(const std::u16string& name) {
    std::string extension = path_text(fs::path(utf16_to_utf8(name)).extension());
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// In a folder of its own (osslsigncode's temporary files and output go
// there), from a copy under a plain name, so that the tool never sees the
// user's path or touches the user's file.
void sign_one(PackEntry& entry, const fs::path& folder, const SigningOptions& options, const std::string& description,
              std::optional<std::uint32_t> signing_time) {
    std::error_code error;
    if (!fs::create_directory(folder, error)) throw OutputError("cannot create " + quote(folder) + ": " + error.message());
    const std::string extension = lower_extension(entry.name);
    const fs::path copy = folder / ("unsigned" + extension), signed_copy = folder / ("signed" + extension);
    if (!fs::copy_file(entry.source, copy, error)) {
        throw OutputError("cannot copy " + quote(entry.source) + " into " + quote(folder) + ": " + error.message());
    }
    try {
        sign_image(options, folder, description, signing_time, copy, signed_copy);
    } catch (const ToolFailure& failure) {
        throw InputError(quote(entry.source) + ": osslsigncode cannot sign it: " + tool_message(failure.output));
    }
    fs::remove(copy, error);
    const std::uintmax_t size = fs::file_size(signed_copy, error);
    if (error) throw OutputError("cannot read the size of " + quote(signed_copy) + ": " + error.message());
    entry.source = signed_copy;
    entry.size = size;
}

}  // namespace

void sign_contents(PackInput& input, const std::vector<std::size_t>& entries, const SigningOptions& options,
                   const fs::path& work, const std::string& description, std::optional<std::uint32_t> signing_time,
                   unsigned threads) {
    if (entries.empty()) return;
    const fs::path contents = work / "contents";
    std::error_code error;
    if (!fs::create_directory(contents, error)) throw OutputError("cannot create " + quote(contents) + ": " + error.message());
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, entries.size()));

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> failures(entries.size());
    const auto work_through = [&] {
        for (std::size_t job; !failed && (job = next++) < entries.size();) {
            try {
                sign_one(input.entries[entries[job]], contents / std::to_string(job), options, description,
                         signing_time);
            } catch (...) {
                failures[job] = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    const auto join_all = [&] {
        for (std::thread& worker : workers) worker.join();
    };
    try {
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work_through);
    } catch (...) {
        failed = true;
        join_all();
        throw;
    }
    work_through();
    join_all();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace zorvex
