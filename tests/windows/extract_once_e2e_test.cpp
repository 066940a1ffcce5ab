// Extract-once builds end to end: one published folder per build, later starts
// that rewrite nothing, repairs, concurrent and killed first starts, bad data.
#include "harness.h"
#include "process_pause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace harness;

namespace {

const std::wstring folder_below_temp = L"once\\ZorvexOnce\\1.0.0-1.0.0.0_build";
const std::wstring published_tree = L"once\\ZorvexOnce\\1.0.0-1.0.0.0_build\\";

std::vector<entry> application()
{
    return {{L"app.dll", program_library()},
            {L"a.txt", text_bytes("alpha")},
            {L"sub\\b.txt", text_bytes("beta, a little longer")}};
}

std::wstring extract_once_launcher(const std::vector<entry>& entries)
{
    return packaged_launcher(scratch_directory(), package(entries), L"app.exe",
                             from_unix_path(ZORVEX_EXTRACT_ONCE_LAUNCHER_EXE));
}

// What a complete published folder holds, under TEMP.
std::vector<std::wstring> published_listing()
{
    return {L"once\\", L"once\\ZorvexOnce\\", published_tree,
            published_tree + L".zorvex-manifest", published_tree + L"a.txt",
            published_tree + L"app.dll", published_tree + L"sub\\",
            published_tree + L"sub\\b.txt"};
}

bool holds(const std::wstring& folder, const std::vector<entry>& entries)
{
    for (const entry& file : entries) {
        if (GetFileAttributesW((folder + L"\\" + file.name).c_str()) == INVALID_FILE_ATTRIBUTES
            || read_file(folder + L"\\" + file.name) != file.content)
            return false;
    }
    return true;
}

bool has_published_files(const std::wstring& temp)
{
    return holds(temp + L"\\" + folder_below_temp, application());
}

std::string line_of(const std::string& out, const std::string& start)
{
    size_t at = out.find(start);
    if (at == std::string::npos)
        return "";
    std::string line = out.substr(at, out.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

TEST(ExtractOnce, FirstStartPublishesOneFolderAndRunsTheApplicationInItsOwnProcess)
{
    std::wstring exe = extract_once_launcher(application());
    std::wstring temp = scratch_directory(L"temp");
    run_result result =
        run(exe, {.arguments = {L"--print-env", L"--print-directory", L"--exit", L"7"},
                  .environment = {{L"ZORVEX_ONEFILE_START", L"123"}},
                  .temp = temp});

    EXPECT_EQ(result.exit_code, 7u);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_tree(temp), published_listing());
    EXPECT_EQ(line_of(result.out, "library directory="),
              "library directory=" + narrow(temp + L"\\" + folder_below_temp));
    // The launcher and the application are one process, named by PARENT; no
    // time goes into the folder's name, and an inherited START is removed.
    std::string pid = line_of(result.out, "pid ").substr(4);
    EXPECT_EQ(line_of(result.out, "ZORVEX_ONEFILE_PARENT"), "ZORVEX_ONEFILE_PARENT=" + pid);
    EXPECT_EQ(line_of(result.out, "ZORVEX_ONEFILE_START"), "ZORVEX_ONEFILE_START absent");
    std::wstring directory = exe.substr(0, exe.rfind(L'\\'));
    EXPECT_EQ(line_of(result.out, "ZORVEX_ONEFILE_DIRECTORY"),
              "ZORVEX_ONEFILE_DIRECTORY=" + narrow(directory));
    EXPECT_EQ(line_of(result.out, "ZORVEX_ORIGINAL_ARGV0"), "ZORVEX_ORIGINAL_ARGV0=" + narrow(exe));
    EXPECT_TRUE(has_published_files(temp));
}

// Data with an entry table (as zorvex-pack writes it, frames decoded on
// every core) publishes the same folder and the same manifest.
TEST(ExtractOnce, FirstStartFromAnEntryTableWritesTheSameFolderAndManifest)
{
    bytes stream = entry_stream(application());
    bytes framed = attached_data(compress(stream, {.checksum = true, .frame_starts = {20, stream.size() / 2},
                                                   .entry_table = true}));
    std::wstring manifest = L"\\" + folder_below_temp + L"\\.zorvex-manifest";
    std::vector<bytes> manifests;
    for (const bytes& data : {framed, package(application())}) {
        std::wstring temp = scratch_directory(L"temp");
        std::wstring exe = packaged_launcher(scratch_directory(), data, L"app.exe",
                                             from_unix_path(ZORVEX_EXTRACT_ONCE_LAUNCHER_EXE));
        run_result result = run(exe, {.arguments = {L"--exit", L"7"}, .temp = temp});
        EXPECT_EQ(result.exit_code, 7u) << result.out << result.err;
        EXPECT_EQ(list_tree(temp), published_listing());
        EXPECT_TRUE(has_published_files(temp));
        manifests.push_back(read_file(temp + manifest));
    }
    EXPECT_FALSE(manifests[0].empty());
    EXPECT_TRUE(manifests[0] == manifests[1]);
}

// A file changed in place at its own size is the marker: a start that
// unpacked again would bring the original back.
TEST(ExtractOnce, LaterStartsRewriteNothingAndTheFolderStaysAfterExit)
{
    std::wstring exe = extract_once_launcher(application());
    std::wstring temp = scratch_directory(L"temp");
    ASSERT_EQ(run(exe, {.temp = temp}).exit_code, 0u);
    std::wstring marked = temp + L"\\" + folder_below_temp + L"\\a.txt";
    write_file(marked, text_bytes("ALPHA"));

    for (const wchar_t* status : {L"0", L"3"}) {
        run_result later = run(exe, {.arguments = {L"--exit", status}, .temp = temp});
        EXPECT_EQ(later.exit_code, wcstoul(status, nullptr, 10));
        EXPECT_EQ(later.err, "");
    }
    EXPECT_EQ(read_file(marked), text_bytes("ALPHA"));
    EXPECT_EQ(list_tree(temp), published_listing());
}

struct damage {
    const char* label;
    const wchar_t* file;  // below the published folder
    bool remove;          // else cut to half its size
};

class ExtractOnceRepair : public testing::TestWithParam<damage> {};

// Only what is missing or cut comes back: a file the application wrote into
// its folder, and one of the package it wrote longer, stay as they are.
TEST_P(ExtractOnceRepair, IsNoticedBeforeTheApplicationRunsAndRestoresOnlyThatFile)
{
    std::wstring exe = extract_once_launcher(application());
    std::wstring temp = scratch_directory(L"temp");
    ASSERT_EQ(run(exe, {.temp = temp}).exit_code, 0u);
    std::wstring folder = temp + L"\\" + folder_below_temp;
    write_file(folder + L"\\settings.ini", text_bytes("written by the application"));
    bool grows_a = std::wstring(GetParam().file) != L"a.txt";
    if (grows_a)
        write_file(folder + L"\\a.txt", text_bytes("alpha, and what the application added"));
    std::wstring path = temp + L"\\" + folder_below_temp + L"\\" + GetParam().file;
    if (GetParam().remove) {
        ASSERT_TRUE(DeleteFileW(path.c_str()));
    } else {
        bytes content = read_file(path);
        content.resize(content.size() / 2);
        write_file(path, content);
    }

    run_result repaired = run(exe, {.arguments = {L"--exit", L"4"}, .temp = temp});
    EXPECT_EQ(repaired.exit_code, 4u);
    EXPECT_EQ(repaired.err, "");
    std::vector<entry> expected = application();
    if (grows_a)
        expected[1].content = text_bytes("alpha, and what the application added");
    EXPECT_TRUE(holds(folder, expected));
    EXPECT_EQ(read_file(folder + L"\\settings.ini"), text_bytes("written by the application"));
    std::vector<std::wstring> listing = published_listing();
    listing.push_back(published_tree + L"settings.ini");
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(list_tree(temp), listing);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ExtractOnceRepair,
    testing::Values(damage{"DeletedDataFile", L"sub\\b.txt", true},
                    damage{"TruncatedDataFile", L"a.txt", false},
                    damage{"DeletedProgramLibrary", L"app.dll", true},
                    damage{"TruncatedProgramLibrary", L"app.dll", false},
                    damage{"DeletedManifest", L".zorvex-manifest", true},
                    damage{"TruncatedManifest", L".zorvex-manifest", false}),
    [](const testing::TestParamInfo<damage>& info) { return std::string(info.param.label); });

TEST(ExtractOnce, TwentyConcurrentFirstStartsAllRunAndLeaveOnePublishedFolder)
{
    std::wstring exe = extract_once_launcher(application());
    std::wstring temp = scratch_directory(L"temp");
    std::vector<started_run> runs;
    for (int i = 0; i < 20; ++i)
        runs.push_back(
            start(exe, {.arguments = {L"--exit", std::to_wstring(100 + i)}, .temp = temp}));
    for (int i = 0; i < 20; ++i) {
        run_result result = finish(runs[i]);
        EXPECT_EQ(result.exit_code, static_cast<DWORD>(100 + i)) << i << ": " << result.err;
        EXPECT_EQ(result.err, "") << i;
    }
    EXPECT_EQ(list_tree(temp), published_listing());
    EXPECT_TRUE(has_published_files(temp));
}

// A few megabytes that zstd cannot shrink, so that the unpacking takes long
// enough to be interrupted at several points.
bytes incompressible(size_t size)
{
    bytes content(size);
    uint32_t state = 12345;
    for (uint8_t& byte : content) {
        state = state * 1103515245 + 12345;
        byte = static_cast<uint8_t>(state >> 23);
    }
    return content;
}

// The private folder of a running first start, once it holds `file`.
std::wstring private_folder_holding(const std::wstring& temp, const std::wstring& file)
{
    std::wstring pattern = temp + L"\\" + folder_below_temp + L".partial-*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring folder;
    do {
        std::wstring candidate = temp + L"\\once\\ZorvexOnce\\" + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            && GetFileAttributesW((candidate + L"\\" + file).c_str()) != INVALID_FILE_ATTRIBUTES)
            folder = candidate;
    } while (folder.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return folder;
}

// Killed as soon as its private folder holds the given file: at the start
// of the unpacking, in the middle, and with the last file being written.
TEST(ExtractOnce, StartsKilledWhileUnpackingLeaveNothingTakenAsComplete)
{
    std::vector<entry> entries = application();
    for (int i = 0; i < 8; ++i)
        entries.push_back({L"big\\part" + std::to_wstring(i), incompressible(4 << 20)});
    std::wstring exe = extract_once_launcher(entries);
    std::wstring temp = scratch_directory(L"temp");
    std::wstring published = temp + L"\\" + folder_below_temp;

    int killed_while_unpacking = 0;
    for (const wchar_t* file : {L"app.dll", L"big\\part3", L"big\\part7"}) {
        started_run started = start(exe, {.temp = temp});
        bool reached = false;
        while (!(reached = !private_folder_holding(temp, file).empty())
               && WaitForSingleObject(started.process, 0) == WAIT_TIMEOUT)
            Sleep(1);
        if (reached && TerminateProcess(started.process, 9))
            ++killed_while_unpacking;
        finish(started);
        // Published means complete, however late the kill came.
        if (GetFileAttributesW(published.c_str()) != INVALID_FILE_ATTRIBUTES)
            EXPECT_TRUE(holds(published, entries)) << "after a kill at " << narrow(file);
    }
    EXPECT_GT(killed_while_unpacking, 0);

    run_result good = run(exe, {.arguments = {L"--exit", L"6"}, .temp = temp});
    EXPECT_EQ(good.exit_code, 6u);
    EXPECT_TRUE(holds(published, entries));
    for (const std::wstring& path : list_tree(temp))
        EXPECT_EQ(path.find(L".partial-"), std::wstring::npos) << narrow(path);
}

// Cut short, or changed where the frame's checksum catches it.
std::vector<bytes> damaged_packages()
{
    bytes cut = package(application());
    cut.resize(cut.size() - cut.size() / 3);
    bytes changed = attached_data(compress(entry_stream(application()), {.checksum = true}));
    changed[changed.size() / 2] ^= 0x5A;
    return {cut, changed};
}

TEST(ExtractOnce, DamagedDataPublishesNothingAndEndsWithTheDecodeMessage)
{
    for (const bytes& data : damaged_packages()) {
        std::wstring exe = packaged_launcher(scratch_directory(), data, L"app.exe",
                                             from_unix_path(ZORVEX_EXTRACT_ONCE_LAUNCHER_EXE));
        std::wstring temp = scratch_directory(L"temp");
        run_result damaged = run(exe, {.temp = temp});
        EXPECT_EQ(damaged.exit_code, 2u);
        EXPECT_EQ(damaged.out, "Error, couldn't decode attached data.\r\n");
        // Neither published nor left as a private folder.
        EXPECT_EQ(list_tree(temp), (std::vector<std::wstring>{L"once\\", L"once\\ZorvexOnce\\"}));

        // A good build of the same name then finds no trace of the damaged one.
        run_result good = run(extract_once_launcher(application()), {.temp = temp});
        EXPECT_EQ(good.exit_code, 0u);
        EXPECT_EQ(list_tree(temp), published_listing());
    }
}

TEST(ExtractOnce, DataWithoutEntriesPublishesNothing)
{
    std::wstring exe = extract_once_launcher({});
    std::wstring temp = scratch_directory(L"temp");
    run_result result = run(exe, {.temp = temp});
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(GetFileAttributesW((temp + L"\\" + folder_below_temp).c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST(ExtractOnce, CopyStartedByTheApplicationRunsFromTheSameFolder)
{
    std::wstring exe = extract_once_launcher(application());
    std::wstring temp = scratch_directory(L"temp");
    ASSERT_EQ(run(exe, {.temp = temp}).exit_code, 0u);
    std::wstring marked = temp + L"\\" + folder_below_temp + L"\\a.txt";
    write_file(marked, text_bytes("ALPHA"));

    run_result result =
        run(exe, {.arguments = {L"--spawn-self", L"--print-directory", L"--exit", L"12"},
                  .temp = temp});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_NE(result.out.find("nested status 12"), std::string::npos) << result.out;
    EXPECT_EQ(line_of(result.out, "library directory="),
              "library directory=" + narrow(temp + L"\\" + folder_below_temp));
    EXPECT_EQ(read_file(marked), text_bytes("ALPHA"));
}

// Something that a launcher did not make, where the folder belongs: it is
// reported and left, and no start piles up copies or private folders.
TEST(ExtractOnce, SomethingInTheWayIsReportedAndLeft)
{
    std::wstring exe = extract_once_launcher(application());
    std::wstring temp = scratch_directory(L"temp");
    std::wstring folder = temp + L"\\" + folder_below_temp;
    CreateDirectoryW((temp + L"\\once").c_str(), nullptr);
    CreateDirectoryW((temp + L"\\once\\ZorvexOnce").c_str(), nullptr);
    write_file(folder, text_bytes("a file of the user's"));
    for (int start = 0; start < 2; ++start) {
        run_result result = run(exe, {.arguments = {L"--exit", L"3"}, .temp = temp});
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.err, "Error, '" + narrow(folder) + "' is in the way of the application's folder.\r\n");
        EXPECT_EQ(read_file(folder), text_bytes("a file of the user's"));
        EXPECT_EQ(list_tree(temp), (std::vector<std::wstring>{L"once\\", L"once\\ZorvexOnce\\",
                                                               L"once\\ZorvexOnce\\1.0.0-1.0.0.0_build"}));
    }
}

// A build as a launcher leaves it: a manifest and a file, unpacked at `time`.
void make_build(const std::wstring& folder, FILETIME time)
{
    CreateDirectoryW(folder.c_str(), nullptr);
    write_file(folder + L"\\app.dll", text_bytes("an older program library"));
    write_file(folder + L"\\.zorvex-manifest", text_bytes("ZVM1"));
    HANDLE manifest = CreateFileW((folder + L"\\.zorvex-manifest").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    SetFileTime(manifest, nullptr, nullptr, &time);
    CloseHandle(manifest);
}

FILETIME days_ago(int days)
{
    long long time = system_time_now() - days * 864000000000LL;
    return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// The start that publishes a new build keeps the newest older one and those
// a running copy holds (its manifest open), and removes the rest; what is not
// a build stays.
TEST(ExtractOnce, PublishingANewBuildKeepsTheNewestTwo)
{
    std::wstring exe = extract_once_launcher(application());
    std::wstring temp = scratch_directory(L"temp");
    std::wstring product = temp + L"\\once\\ZorvexOnce";
    CreateDirectoryW((temp + L"\\once").c_str(), nullptr);
    CreateDirectoryW(product.c_str(), nullptr);
    make_build(product + L"\\0.7_old", days_ago(30));
    make_build(product + L"\\0.8_older_than_newest", days_ago(20));
    make_build(product + L"\\0.9_newest", days_ago(10));
    make_build(product + L"\\0.6_running", days_ago(40));
    HANDLE running = CreateFileW((product + L"\\0.6_running\\.zorvex-manifest").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    CreateDirectoryW((product + L"\\notes").c_str(), nullptr);
    write_file(product + L"\\notes\\todo.txt", text_bytes("not a build"));

    run_result first = run(exe, {.arguments = {L"--exit", L"5"}, .temp = temp});
    CloseHandle(running);
    EXPECT_EQ(first.exit_code, 5u) << first.err;
    EXPECT_TRUE(has_published_files(temp));
    for (const wchar_t* kept : {L"0.9_newest", L"0.6_running", L"notes"})
        EXPECT_NE(GetFileAttributesW((product + L"\\" + kept).c_str()), INVALID_FILE_ATTRIBUTES)
            << narrow(kept);
    for (const wchar_t* removed : {L"0.7_old", L"0.8_older_than_newest"})
        EXPECT_EQ(GetFileAttributesW((product + L"\\" + removed).c_str()), INVALID_FILE_ATTRIBUTES)
            << narrow(removed);

    // A later start publishes nothing and removes nothing.
    EXPECT_EQ(run(exe, {.temp = temp}).exit_code, 0u);
    EXPECT_NE(GetFileAttributesW((product + L"\\0.6_running").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

namespace {

// The names made in a folder while it is watched, as the system reports
// them: a private folder that lived for a moment is seen too.
class folder_watch {
public:
    explicit folder_watch(const std::wstring& folder) : folder_(folder)
    {
        handle_ = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        thread_ = std::thread([this] { watch(); });
    }

    // Ends the watch with a name of its own, which the watching thread waits for.
    std::vector<std::wstring> stop()
    {
        write_file(folder_ + L"\\" + end_name, {});
        thread_.join();
        CloseHandle(handle_);
        DeleteFileW((folder_ + L"\\" + end_name).c_str());
        return made_;
    }

private:
    static constexpr const wchar_t* end_name = L"watch.end";

    void watch()
    {
        alignas(DWORD) unsigned char buffer[64 * 1024];
        for (;;) {
            DWORD size = 0;
            if (!ReadDirectoryChangesW(handle_, buffer, sizeof buffer, FALSE,
                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, &size, nullptr,
                                       nullptr))
                return;
            for (DWORD at = 0; size > 0;) {
                auto* change = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer + at);
                std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
                if (name == end_name)
                    return;
                if (change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_RENAMED_NEW_NAME)
                    made_.push_back(name);
                if (change->NextEntryOffset == 0)
                    break;
                at += change->NextEntryOffset;
            }
        }
    }

    std::wstring folder_;
    HANDLE handle_;
    std::thread thread_;
    std::vector<std::wstring> made_;
};

std::vector<std::wstring> private_folders(const std::vector<std::wstring>& names)
{
    std::vector<std::wstring> folders;
    for (const std::wstring& name : names)
        if (name.find(L".partial-") != std::wstring::npos && !name.ends_with(L".lock"))
            folders.push_back(name);
    return folders;
}

std::wstring product_folder(const std::wstring& temp)
{
    CreateDirectoryW((temp + L"\\once").c_str(), nullptr);
    CreateDirectoryW((temp + L"\\once\\ZorvexOnce").c_str(), nullptr);
    return temp + L"\\once\\ZorvexOnce";
}

// Ten first starts at once, of a build that takes a while to unpack: one of
// them unpacks (one private folder is ever made) while the others wait, and
// all run from the one published folder.
TEST(ExtractOnce, ConcurrentFirstStartsUnpackOnce)
{
    std::vector<entry> entries = application();
    entries.push_back({L"big\\part", incompressible(16 << 20)});
    std::wstring exe = extract_once_launcher(entries);
    std::wstring temp = scratch_directory(L"temp");
    folder_watch watch(product_folder(temp));
    std::vector<started_run> runs;
    for (int i = 0; i < 10; ++i)
        runs.push_back(start(exe, {.arguments = {L"--exit", std::to_wstring(100 + i)}, .temp = temp}));
    for (int i = 0; i < 10; ++i) {
        run_result result = finish(runs[i]);
        EXPECT_EQ(result.exit_code, static_cast<DWORD>(100 + i)) << i << ": " << result.err;
    }
    std::vector<std::wstring> unpacked_into = private_folders(watch.stop());
    EXPECT_EQ(unpacked_into.size(), 1u) << "unpacked " << unpacked_into.size() << " times";
    EXPECT_TRUE(holds(temp + L"\\" + folder_below_temp, entries));
    for (const std::wstring& path : list_tree(temp))
        EXPECT_EQ(path.find(L".partial-"), std::wstring::npos) << narrow(path);
}

// A start that came while the first one unpacked waits for it, making no
// folder of its own; killed, the first start leaves the turn to it, and it
// unpacks and runs. The first start is stopped while it unpacks, so that it
// still holds the turn however fast the machine unpacks, and then killed.
TEST(ExtractOnce, AWaitingStartTakesOverFromAKilledFirstStart)
{
    std::vector<entry> entries = application();
    for (int i = 0; i < 8; ++i)
        entries.push_back({L"big\\part" + std::to_wstring(i), incompressible(8 << 20)});
    std::wstring exe = extract_once_launcher(entries);
    std::wstring temp = scratch_directory(L"temp");
    std::wstring product = product_folder(temp);
    folder_watch watch(product);
    started_run first = start(exe, {.temp = temp});
    while (private_folder_holding(temp, L"app.dll").empty() && WaitForSingleObject(first.process, 0) == WAIT_TIMEOUT)
        Sleep(1);
    bool stopped = suspend_process(first.process);
    bool first_still_unpacking =
        GetFileAttributesW((temp + L"\\" + folder_below_temp).c_str()) == INVALID_FILE_ATTRIBUTES;
    started_run waiting = start(exe, {.arguments = {L"--exit", L"6"}, .temp = temp});
    // Time for the second start to reach its wait, or, were there no turns,
    // to make a private folder of its own beside the stopped one.
    Sleep(3000);
    bool waiting_still_runs = WaitForSingleObject(waiting.process, 0) == WAIT_TIMEOUT;
    size_t unpacking_at_the_kill = std::ranges::count_if(list_tree(product), [](const std::wstring& path) {
        return path.find(L".partial-") != std::wstring::npos && path.find(L'\\') == path.size() - 1;
    });
    TerminateProcess(first.process, 9);
    finish(first);
    run_result result = finish(waiting);
    std::vector<std::wstring> unpacked_into = private_folders(watch.stop());

    ASSERT_TRUE(stopped) << "the first start could not be stopped";
    ASSERT_TRUE(first_still_unpacking) << "the first start was done before it could be stopped";
    EXPECT_TRUE(waiting_still_runs) << "the second start ran before the first one's folder was complete";
    EXPECT_EQ(unpacking_at_the_kill, 1u) << "the second start unpacked beside the first";
    EXPECT_EQ(result.exit_code, 6u) << result.out << result.err;
    EXPECT_TRUE(holds(temp + L"\\" + folder_below_temp, entries));
    // The first start's folder, and then the waiting start's own.
    EXPECT_EQ(unpacked_into.size(), 2u);
    for (const std::wstring& path : list_tree(temp))
        EXPECT_EQ(path.find(L".partial-"), std::wstring::npos) << narrow(path);
}

}  // namespace
