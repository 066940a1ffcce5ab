// Seeing what a packaged launcher unpacked: the run is held inside run_code
// while the test reads the target directory, before the clean-up deletes it.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace payload_test {

using harness::bytes;

// Reproducible bytes that no compressor can shrink.
inline bytes random_bytes(size_t size, uint32_t seed = 1)
{
    std::mt19937 generator(seed);
    bytes out(size);
    for (uint8_t& byte : out)
        byte = static_cast<uint8_t>(generator());
    return out;
}

// Attached data still being written seconds after the start: 128 MiB that no
// compressor shrinks, in 8 MiB frames with an entry table as zorvex-pack
// writes them. Made once for every test of the run.
inline const bytes& slow_package()
{
    static const bytes data = [] {
        std::vector<harness::entry> entries = {{L"app.dll", harness::program_library()}};
        for (int i = 0; i < 4; ++i)
            entries.push_back({L"big\\part" + std::to_wstring(i), random_bytes(32 << 20, i + 1)});
        bytes stream = harness::entry_stream(entries);
        std::vector<size_t> starts;
        for (size_t at = 8 << 20; at < stream.size(); at += 8 << 20)
            starts.push_back(at);
        return harness::attached_data(harness::compress(stream, {.level = 1, .frame_starts = starts, .entry_table = true}));
    }();
    return data;
}

struct unpacked_run {
    std::vector<std::wstring> tree;              // as harness::list_tree gives it
    std::map<std::wstring, bytes> files;         // every file of the tree and its content
    harness::run_result result;
};

// Runs `exe` with arguments that make run_code signal and then wait; takes the
// target directory's tree while it waits, then lets the run finish. A run that
// ends before run_code is reached yields whatever it left behind.
inline unpacked_run unpack(const std::wstring& exe, harness::run_options options = {})
{
    std::wstring flags = harness::scratch_directory(L"flags");
    std::wstring ready = flags + L"\\ready";
    std::wstring go = flags + L"\\go";
    options.arguments.insert(options.arguments.begin(), {L"--touch", ready, L"--wait-for", go});
    harness::started_run run = harness::start(exe, options);
    // 60 s is only a safety net: a run that never reaches run_code ends on its own.
    for (int i = 0; i < 3000 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
        if (WaitForSingleObject(run.process, 20) == WAIT_OBJECT_0)
            break;
    }
    unpacked_run unpacked;
    std::wstring target = harness::target_directory_in(run.temp);
    if (!target.empty()) {
        unpacked.tree = harness::list_tree(target);
        for (const std::wstring& path : unpacked.tree) {
            if (path.back() != L'\\')
                unpacked.files[path] = harness::read_file(target + L"\\" + path);
        }
    }
    harness::write_file(go, {});
    unpacked.result = harness::finish(run);
    return unpacked;
}

// The tree that `entries` describe: every file (a later entry replacing an
// earlier one of the same name) and every directory above one, sorted.
inline std::vector<std::wstring> expected_tree(const std::vector<harness::entry>& entries)
{
    std::set<std::wstring> paths;
    for (const harness::entry& e : entries) {
        paths.insert(e.name);
        for (size_t cut = e.name.find(L'\\'); cut != std::wstring::npos; cut = e.name.find(L'\\', cut + 1))
            paths.insert(e.name.substr(0, cut + 1));
    }
    return {paths.begin(), paths.end()};
}

// The run unpacked exactly `entries`, byte for byte, then ended with status 0
// and deleted what it unpacked.
inline void expect_unpacked(const unpacked_run& unpacked, const std::vector<harness::entry>& entries)
{
    EXPECT_EQ(unpacked.result.exit_code, 0u) << unpacked.result.out << unpacked.result.err;
    EXPECT_TRUE(unpacked.result.left_behind.empty());
    EXPECT_EQ(unpacked.tree, expected_tree(entries));
    std::map<std::wstring, const bytes*> last_content;
    for (const harness::entry& e : entries)
        last_content[e.name] = &e.content;
    for (const auto& [name, content] : last_content) {
        auto found = unpacked.files.find(name);
        if (found == unpacked.files.end())
            continue;  // already reported through the tree
        // Sizes and the first difference, not megabytes of bytes.
        auto difference = std::mismatch(found->second.begin(), found->second.end(),
                                        content->begin(), content->end());
        EXPECT_TRUE(found->second == *content)
            << harness::narrow(name) << ": " << found->second.size() << " bytes unpacked, "
            << content->size() << " packed, first difference at "
            << (difference.first - found->second.begin());
    }
}

}  // namespace payload_test
