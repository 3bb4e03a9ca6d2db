// Removal of the target directory and the shut-down paths, in process:
// real files, links and processes, the launcher's own routines.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child/cleanup.h"
#include "child/remove_tree.h"
#include "child/launch.h"
#include "child/run_end.h"
#include "platform/bounded.h"
#include "platform/handle_files.h"
#include "platform/run_state.h"
#include "tests/child/scratch.h"
#include "tests/child/sleep_counter.h"
#include "tests/support/create_process.h"
#include "tests/support/exit_codes.h"
#include "tests/support/process.h"

// What the end of a run promises, as numbers of its own (not the code's
// constants, so that a change of them shows): up to 20 removal attempts,
// a pause of 100 ms after each failed one, 5000 ms for a running child
// after Ctrl+C or Ctrl+Break, 3000 ms after a close, log-off or shut-down.
static const int removal_attempts = 20;
static const unsigned long removal_pause_ms = 100;
static const ULONGLONG child_grace_ms = 5000;
static const ULONGLONG session_end_grace_ms = 3000;

#ifndef CHILD_HELPER_PROGRAM
#error "CHILD_HELPER_PROGRAM: Linux path of helper_program.exe"
#endif

// The process-wide state of the end of a run, as at the start of a process.
static void reset_run_end()
{
    stop_requested = 0;
    run_end_owner = 0;
    child_resumed = 0;
    target_removal_started = 0;
    child_process_handle = nullptr;
}

class Scratch : public ScratchTest {
protected:
    Scratch() : ScratchTest("") {}

    void SetUp() override
    {
        ScratchTest::SetUp();
        if (HasFatalFailure())
            return;
        install_sleep_counter();
        remove_target_on_exit = false;
        target_directory[0] = L'\0';
        reset_run_end();
    }
    void TearDown() override
    {
        remove_target_on_exit = false;
        reset_run_end();
        ScratchTest::TearDown();
    }

    std::wstring at(const std::wstring &relative) const { return root + L"\\" + relative; }

    // Entries ending in a backslash are directories, others files whose
    // content is their name.
    void make(const std::wstring &base, const std::vector<std::wstring> &entries) const
    {
        CreateDirectoryW(base.c_str(), nullptr);
        for (const std::wstring &entry : entries) {
            std::wstring path = base + L"\\" + entry;
            if (entry.back() == L'\\')
                ASSERT_TRUE(CreateDirectoryW(path.substr(0, path.size() - 1).c_str(), nullptr)) << narrow(path);
            else
                write_file(path, narrow(entry));
            ASSERT_TRUE(path_exists(path)) << narrow(path);
        }
    }

    void use_as_target(const std::wstring &path) const
    {
        copy_to_buffer(target_directory, path.c_str(), PATH_CAPACITY);
        remove_target_on_exit = true;
    }
};

static const std::vector<std::wstring> sample_tree = {
    L"main.dll",
    L"data\\",
    L"data\\a.txt",
    L"data\\deeper\\",
    L"data\\deeper\\b.bin",
    L"data\\empty\\",
    L".hidden",
    L"name with blanks.txt",
    L"z\\",
};

// --- remove_tree --------------------------------------------------------

TEST_F(Scratch, RemoveTreeRemovesWhatIsThere)
{
    struct Case {
        const char *what;
        bool make_directory;
        std::vector<std::wstring> entries;
    } cases[] = {
        {"nothing at the path", false, {}},
        {"an empty directory", true, {}},
        {"a tree of files and directories", true, sample_tree},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring path = at(L"case" + std::to_wstring(n++));
        if (c.make_directory)
            make(path, c.entries);
        EXPECT_TRUE(remove_tree(path.c_str()));
        EXPECT_FALSE(path_exists(path));
    }
    std::wstring file = at(L"single file");
    write_file(file, "x");
    EXPECT_TRUE(remove_tree(file.c_str()));
    EXPECT_FALSE(path_exists(file));
}

// A tree with more entries than the calling thread takes alone (64): the
// removal hands its files and links to the pool. folders folders side by
// side, each depth levels deep, with files files in every folder, behind
// the entries given.
static std::vector<std::wstring> large_tree(std::vector<std::wstring> entries, int folders, int depth, int files)
{
    for (int folder = 0; folder < folders; ++folder) {
        std::wstring path = L"wide" + std::to_wstring(folder);
        for (int level = 0; level < depth; ++level) {
            entries.push_back(path + L"\\");
            for (int file = 0; file < files; ++file)
                entries.push_back(path + L"\\f" + std::to_wstring(file));
            path += L"\\d" + std::to_wstring(level);
        }
    }
    return entries;
}

// An entry that can't go (open without delete sharing) stays with every
// directory above it; everything else goes. In the large tree the file is
// deep in one folder chain while the pool's threads remove the others.
TEST_F(Scratch, RemoveTreeLeavesABlockedFileAndItsParentsOnly)
{
    struct Case {
        const char *what;
        std::vector<std::wstring> entries;
        std::wstring blocked;
    } cases[] = {
        {"a small tree", sample_tree, L"data\\deeper\\b.bin"},
        {"a tree wider and deeper than the pool", large_tree(sample_tree, 6, 5, 12), L"wide3\\d0\\d1\\d2\\f7"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring tree = at(L"held" + std::to_wstring(n++));
        make(tree, c.entries);
        std::wstring blocked = tree + L"\\" + c.blocked;
        HANDLE holder = CreateFileW(blocked.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);

        EXPECT_FALSE(remove_tree(tree.c_str()));
        EXPECT_EQ(read_file(blocked), narrow(c.blocked));
        for (std::wstring entry : c.entries) {
            if (entry.back() == L'\\')
                entry.pop_back();
            // The blocked file and the folders above it stay.
            bool stays = c.blocked.compare(0, entry.size(), entry) == 0 &&
                         (entry.size() == c.blocked.size() || c.blocked[entry.size()] == L'\\');
            EXPECT_EQ(path_exists(tree + L"\\" + entry), stays) << narrow(entry);
        }

        CloseHandle(holder);
        EXPECT_TRUE(remove_tree(tree.c_str()));
        EXPECT_FALSE(path_exists(tree));
    }
}

// Read-only, hidden and system entries the application made go too, files
// and directories, at the first attempt. (Wine has no POSIX deletion that
// ignores the read-only attribute: there the fallback clears it first.)
TEST_F(Scratch, RemoveTreeRemovesReadOnlyEntries)
{
    struct Case {
        const wchar_t *entry;
        DWORD attributes;
    } cases[] = {
        {L"main.dll", FILE_ATTRIBUTE_READONLY},
        {L"data\\deeper\\b.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {L"data\\empty", FILE_ATTRIBUTE_READONLY},
        {L"data\\deeper", FILE_ATTRIBUTE_READONLY},
        {L"z", FILE_ATTRIBUTE_HIDDEN},
    };
    std::wstring tree = at(L"readonly");
    make(tree, sample_tree);
    for (const Case &c : cases) {
        std::wstring path = tree + L"\\" + c.entry;
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes)) << narrow(path);
        // Wine keeps no read-only attribute on a directory.
        DWORD kept = GetFileAttributesW(path.c_str());
        if ((kept & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ASSERT_NE(kept & FILE_ATTRIBUTE_READONLY & c.attributes, 0u) << narrow(path);
        }
    }
    ASSERT_TRUE(SetFileAttributesW(tree.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(remove_tree(tree.c_str()));
    EXPECT_FALSE(path_exists(tree));
}

// Wine shows a Unix symbolic link to a directory as a directory reparse
// point; that is the one kind of link it can put into a tree. The walk
// must take it as itself and never list what it points to. (Wine's
// RemoveDirectoryW can't remove such a link, so only the untouched target
// is checked here, not the link's own removal.)
TEST_F(Scratch, RemoveTreeNeverEntersADirectoryLink)
{
    struct Case {
        const char *what;
        std::vector<std::wstring> entries;
    } cases[] = {
        {"a small tree", {L"a.txt"}},
        {"a tree large enough for the pool", large_tree({L"a.txt"}, 3, 2, 40)},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::to_string(n++);
        std::wstring outside = at(L"outside" + widen(name));
        make(outside, {L"keep.txt", L"sub\\", L"sub\\keep2.txt"});
        std::wstring tree = at(L"tree" + widen(name));
        make(tree, c.entries);
        // One link at the top and one deep in each wide folder.
        std::vector<std::string> links = {"/link"};
        for (const std::wstring &entry : c.entries)
            if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, L"d0\\") == 0)
                links.push_back("/" + narrow(entry.substr(0, entry.size() - 1)) + "/link");
        for (std::string &link : links) {
            for (char &ch : link)
                if (ch == '\\')
                    ch = '/';
            ASSERT_TRUE(make_unix_link(root_linux + "/outside" + name, root_linux + "/tree" + name + link));
        }
        DWORD attributes = GetFileAttributesW((tree + L"\\link").c_str());
        ASSERT_EQ(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
                  static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));

        remove_tree(tree.c_str());
        for (const std::wstring &entry : c.entries) {
            if (entry.back() != L'\\') {
                EXPECT_FALSE(path_exists(tree + L"\\" + entry)) << narrow(entry);
            }
        }
        EXPECT_EQ(read_file(outside + L"\\keep.txt"), "keep.txt");
        EXPECT_EQ(read_file(outside + L"\\sub\\keep2.txt"), "sub\\keep2.txt");
    }
}

// A Unix symbolic link to a file shows in Wine's listing as a plain file,
// and Wine's open follows it: a delete through that handle (or DeleteFileW
// by the path) deletes the file it points to. The removal checks the name
// of every opened entry, so the file outside stays. (On Windows the open
// takes the link itself, which goes; under Wine the link stays.)
TEST_F(Scratch, RemoveTreeNeverDeletesWhatAFileLinkPointsTo)
{
    const std::vector<std::wstring> small = {L"a.txt", L"sub\\", L"sub\\b.txt"};
    struct Case {
        const char *what;
        std::vector<std::wstring> entries;
    } cases[] = {
        {"a small tree", small},
        {"a tree large enough for the pool", large_tree(small, 3, 2, 40)},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::to_string(n++);
        std::wstring outside = at(L"outside" + widen(name));
        make(outside, {L"keep.txt"});
        std::wstring tree = at(L"tree" + widen(name));
        make(tree, c.entries);
        // A link in every folder.
        for (const std::wstring &entry : c.entries)
            if (entry.back() == L'\\') {
                std::string folder = narrow(entry.substr(0, entry.size() - 1));
                for (char &ch : folder)
                    if (ch == '\\')
                        ch = '/';
                ASSERT_TRUE(make_unix_link(root_linux + "/outside" + name + "/keep.txt",
                                           root_linux + "/tree" + name + "/" + folder + "/filelink"));
            }
        ASSERT_TRUE(
            make_unix_link(root_linux + "/outside" + name + "/keep.txt", root_linux + "/tree" + name + "/filelink"));

        remove_tree(tree.c_str());
        for (const std::wstring &entry : c.entries) {
            if (entry.back() != L'\\') {
                EXPECT_FALSE(path_exists(tree + L"\\" + entry)) << narrow(entry);
            }
        }
        EXPECT_EQ(read_file(outside + L"\\keep.txt"), "keep.txt");
    }
}

// Junctions and Windows symbolic links: removed as themselves, their
// targets stay. Wine 8 can make neither (FSCTL_SET_REPARSE_POINT fails,
// CreateSymbolicLinkW reports success and creates nothing), so each case
// runs only where the link really exists.
static bool make_junction(const std::wstring &link, const std::wstring &target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::wstring substitute = L"\\??\\" + target;
    std::vector<unsigned char> buffer(16 + (substitute.size() + target.size() + 2) * 2);
    auto *header = reinterpret_cast<DWORD *>(buffer.data());
    auto *words = reinterpret_cast<WORD *>(buffer.data());
    header[0] = IO_REPARSE_TAG_MOUNT_POINT;
    words[2] = static_cast<WORD>(buffer.size() - 8);
    words[4] = 0;
    words[5] = static_cast<WORD>(substitute.size() * 2);
    words[6] = static_cast<WORD>(substitute.size() * 2 + 2);
    words[7] = static_cast<WORD>(target.size() * 2);
    memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * 2 + 2);
    memcpy(buffer.data() + 16 + substitute.size() * 2 + 2, target.c_str(), target.size() * 2 + 2);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                              0, &got, nullptr);
    CloseHandle(h);
    if (!ok)
        RemoveDirectoryW(link.c_str());
    return ok != FALSE;
}

static bool is_reparse_point(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(Scratch, RemoveTreeRemovesJunctionsAndSymbolicLinksAsThemselves)
{
    std::wstring outside = at(L"outside");
    make(outside, {L"keep.txt", L"sub\\", L"sub\\keep2.txt"});
    std::wstring tree = at(L"tree");
    make(tree, {L"a.txt"});
    struct Link {
        const char *kind;
        std::wstring path;
        bool made;
    } links[] = {
        {"junction", tree + L"\\junction", make_junction(tree + L"\\junction", outside)},
        {"directory symbolic link", tree + L"\\dirlink",
         CreateSymbolicLinkW((tree + L"\\dirlink").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
             is_reparse_point(tree + L"\\dirlink")},
        {"file symbolic link", tree + L"\\filelink",
         CreateSymbolicLinkW((tree + L"\\filelink").c_str(), (outside + L"\\keep.txt").c_str(), 0) &&
             is_reparse_point(tree + L"\\filelink")},
    };
    std::string missing;
    int made = 0;
    for (const Link &link : links) {
        if (link.made)
            ++made;
        else
            missing += std::string(missing.empty() ? "" : ", ") + link.kind;
    }
    if (made == 0)
        GTEST_SKIP() << "this system can't create a " << missing << " (Wine 8 can't)";

    EXPECT_TRUE(remove_tree(tree.c_str()));
    EXPECT_FALSE(path_exists(tree));
    EXPECT_EQ(read_file(outside + L"\\keep.txt"), "keep.txt");
    EXPECT_EQ(read_file(outside + L"\\sub\\keep2.txt"), "sub\\keep2.txt");
    if (!missing.empty())
        std::cout << "not covered here, the system can't create a " << missing << "\n";
}

// A process of the user races the removal (the attacker script, from the
// Linux side: under Wine a Unix symbolic link stands in for a junction).
// Once the removal is under way it either retargets a link in the tree's
// path to a directory outside laid out like the tree, or renames a folder
// of the tree away and puts a link to a directory outside at its name. A
// walk by path went on through the change and deleted thousands of the
// files outside; the removal through handles deletes none of them, by
// path and through a held handle alike.
//
// Under Wine an open relative to a handle is resolved from the directory's
// path as Wine keeps it, not from the object: after the rename the entries
// of the moved folder are reached through the new link, and only the check
// of each opened entry's name keeps the removal off them (they stay, where
// Windows deletes them inside the moved folder).
#ifndef CHILD_ATTACKER_SCRIPT
#error "CHILD_ATTACKER_SCRIPT: Linux path of cleanup_attacker.sh"
#endif

static void make_files(const std::wstring &directory, int count)
{
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr)) << narrow(directory);
    for (int i = 0; i < count; ++i) {
        wchar_t name[16];
        swprintf(name, 16, L"\\f%04d", i);
        HANDLE file = CreateFileW((directory + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
}

TEST_F(Scratch, RemovalCantBeLedOutOfTheTree)
{
    const int files = 2000;
    struct Case {
        const char *what;
        bool retarget;  // else: a folder renamed, a link put at its name
        bool held;      // through a handle held from before, else by path
    } cases[] = {
        {"a link in the path retargeted, removal by path", true, false},
        {"a link in the path retargeted, removal through the held directory", true, true},
        {"a folder renamed and a link at its name, removal by path", false, false},
        {"a folder renamed and a link at its name, removal through the held directory", false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string base = root_linux + "/case" + std::to_string(n++);
        std::wstring base_windows = wine_path(base);
        ASSERT_TRUE(CreateDirectoryW(base_windows.c_str(), nullptr));
        std::wstring tree, outside, watched;
        std::vector<std::wstring> change;
        if (c.retarget) {
            // base/link -> base/real; the tree is base\link\tree.
            for (const wchar_t *side : {L"\\real", L"\\outside"}) {
                ASSERT_TRUE(CreateDirectoryW((base_windows + side).c_str(), nullptr));
                ASSERT_TRUE(CreateDirectoryW((base_windows + side + L"\\tree").c_str(), nullptr));
                make_files(base_windows + side + L"\\tree\\sub", files);
            }
            ASSERT_TRUE(make_unix_link(base + "/real", base + "/link"));
            tree = base_windows + L"\\link\\tree";
            outside = base_windows + L"\\outside\\tree\\sub";
            watched = widen(base + "/real/tree/sub");
            change = {L"retarget", widen(base + "/link"), widen(base + "/outside")};
        } else {
            ASSERT_TRUE(CreateDirectoryW((base_windows + L"\\tree").c_str(), nullptr));
            make_files(base_windows + L"\\tree\\sub", files);
            make_files(base_windows + L"\\outside", files);
            remove_unix_link_later(base + "/tree/sub");
            tree = base_windows + L"\\tree";
            outside = base_windows + L"\\outside";
            watched = widen(base + "/tree/sub");
            change = {L"swap", widen(base + "/tree/sub"), widen(base + "/moved"), widen(base + "/outside")};
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held) {
            held = CreateFileW(tree.c_str(), HOLD_DIRECTORY_ACCESS | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        std::wstring ready = base_windows + L"\\ready", done = base_windows + L"\\done";
        std::vector<std::wstring> args = {widen(CHILD_ATTACKER_SCRIPT), widen(base + "/ready"), watched,
                                          std::to_wstring(files - 20), widen(base + "/done")};
        args.insert(args.end(), change.begin(), change.end());
        StartedProgram attacker = start_program(L"Z:\\bin\\sh", args);
        for (int i = 0; i < 400 && !path_exists(ready); ++i)
            Sleep(25);
        ASSERT_TRUE(path_exists(ready));

        if (c.held) {
            remove_held_tree(held);
            CloseHandle(held);
        } else {
            remove_tree(tree.c_str());
        }
        // The change came while the removal ran (it waits for the first
        // deletions), or after it: either way the files outside stay.
        for (int i = 0; i < 400 && !path_exists(done); ++i)
            Sleep(25);
        EXPECT_TRUE(path_exists(done)) << "the attacker made its change";
        finish_program(attacker);
        EXPECT_EQ(directory_names(outside).size(), static_cast<size_t>(files)) << "files left outside the tree";
    }
}

// No path and no stack per level: a tree 300 levels deep whose deepest
// path is far beyond MAX_PATH (long names above, one-letter names below,
// made through "\\?\" paths) is removed on a thread with a stack of 128
// KiB; a walk with two path buffers per level would need about 5 MiB here.
// Wine can't show a path beyond the 4096-unit buffers: it hands every
// file call to Linux as a whole path, and Linux takes at most 4096 bytes.
// (Wine makes and walks very deep trees slowly, hence long names in place
// of the full depth.)
static DWORD WINAPI remove_on_thread(void *path)
{
    return remove_tree(static_cast<const wchar_t *>(path)) ? 1 : 0;
}

TEST_F(Scratch, RemoveTreeNeedsNoStackPerLevel)
{
    const int levels = 300;
    std::wstring top = at(L"d");
    std::wstring path = L"\\\\?\\" + top;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    while (path.size() + 1 + 240 + 2 * levels < 4000) {
        path += L"\\" + std::wstring(240, L'n');
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << path.size();
    }
    for (int level = 0; level < levels; ++level) {
        path += L"\\a";
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << path.size();
        if (level % 50 == 0)
            write_file(path + L"\\f", "f");
    }
    write_file(path + L"\\last", "x");
    ASSERT_TRUE(path_exists(path + L"\\last")) << path.size();

    HANDLE thread = CreateThread(nullptr, 128 << 10, remove_on_thread, const_cast<wchar_t *>(top.c_str()),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD removed = 0;
    GetExitCodeThread(thread, &removed);
    CloseHandle(thread);
    EXPECT_EQ(removed, 1u);
    EXPECT_FALSE(path_exists(top));
}

// --- shutdown_cleanup and the console control handler -------------------

TEST_F(Scratch, CleanupRemovesAtTheFirstAttemptWithoutAPause)
{
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "empty target directory" : "target directory already gone");
        std::wstring target = at(L"onefile_target");
        if (exists)
            make(target, {});
        use_as_target(target);
        reset_sleep_counter();
        shutdown_cleanup();
        EXPECT_EQ(counted_sleeps(), 0);
        EXPECT_FALSE(path_exists(target));
    }
}

// A run that holds its target directory removes through that handle and
// never by the text of target_directory: here the text names another
// directory, which stays. The handle is closed once the tree is gone (where
// the system has no POSIX deletion, Wine, its name goes only then).
// The target directory goes by its name inside the held directory above
// it, never by the text of its path (here naming a decoy of the same name
// elsewhere), and only when the directory at that name is the one the run
// held: one that took the name stays.
TEST_F(Scratch, CleanupRemovesOnlyTheHeldDirectoryInTheHeldParent)
{
    struct Case {
        const char *what;
        bool held_is_target;  // false: the run held another directory
        bool target_gone;
    } cases[] = {{"the held directory", true, true}, {"another directory at its name", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring target = at(L"onefile_held");
        std::wstring other = at(L"other");
        std::wstring decoy = other + L"\\onefile_held";
        make(target, sample_tree);
        CreateDirectoryW(other.c_str(), nullptr);
        make(decoy, sample_tree);
        // As the launcher holds them: listing access, no delete sharing.
        HANDLE parent = CreateFileW(root.c_str(), HOLD_DIRECTORY_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        HANDLE held = CreateFileW((c.held_is_target ? target : other).c_str(), HOLD_DIRECTORY_ACCESS,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(parent, INVALID_HANDLE_VALUE);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        use_as_target(decoy);
        target_directory_handle = held;
        target_parent_handle = parent;
        reset_sleep_counter();
        shutdown_cleanup();
        target_parent_handle = INVALID_HANDLE_VALUE;
        CloseHandle(parent);
        EXPECT_EQ(target_directory_handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(path_exists(target), !c.target_gone);
        EXPECT_TRUE(path_exists(decoy + L"\\data\\deeper\\b.bin"));
        reset_run_end();
        remove_tree(target.c_str());
        remove_tree(other.c_str());
    }
}

TEST_F(Scratch, CleanupGivesUpAfterTwentyAttemptsAndLeavesTheRest)
{
    std::wstring target = at(L"onefile_target");
    make(target, sample_tree);
    std::wstring held = target + L"\\data\\a.txt";
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    use_as_target(target);
    reset_sleep_counter();
    shutdown_cleanup();
    // A pause after each failed attempt, the twentieth included.
    EXPECT_EQ(counted_sleeps(), removal_attempts);
    EXPECT_EQ(sleeps_not_of(removal_pause_ms), 0);
    EXPECT_TRUE(path_exists(held));
    EXPECT_FALSE(path_exists(target + L"\\main.dll"));
    CloseHandle(holder);
}

TEST_F(Scratch, CleanupRetriesUntilTheBlockingHandleIsGone)
{
    std::wstring target = at(L"onefile_target");
    make(target, sample_tree);
    std::wstring held = target + L"\\main.dll";
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Another thread lets go of the file while the clean-up is retrying.
    HANDLE releaser = CreateThread(
        nullptr, 0,
        [](void *h) -> DWORD {
            Sleep(350);
            CloseHandle(static_cast<HANDLE>(h));
            return 0;
        },
        holder, 0, nullptr);
    use_as_target(target);
    reset_sleep_counter();
    shutdown_cleanup();
    WaitForSingleObject(releaser, INFINITE);
    CloseHandle(releaser);
    EXPECT_FALSE(path_exists(target));
    EXPECT_GE(counted_sleeps(), 1);
    EXPECT_LT(counted_sleeps(), removal_attempts);
}

// The grace period a running child gets: Ctrl+C and Ctrl+Break keep the
// long one; after a close, log-off or shut-down event Windows ends the
// parent about 5 s later, so the child gets the short one and the removal
// still fits. (Wine can't send those three events: the choice is shown
// here and, with a real child, in HandlerEndsTheRunOnlyOnceTheChildIsPublished.)
TEST(Grace, CloseLogOffAndShutDownGetTheShortPeriod)
{
    struct Case {
        DWORD event;
        ULONGLONG grace_ms;
    } cases[] = {
        {CTRL_C_EVENT, child_grace_ms},
        {CTRL_BREAK_EVENT, child_grace_ms},
        {CTRL_CLOSE_EVENT, session_end_grace_ms},
        {CTRL_LOGOFF_EVENT, session_end_grace_ms},
        {CTRL_SHUTDOWN_EVENT, session_end_grace_ms},
    };
    for (const Case &c : cases)
        EXPECT_EQ(grace_period_for_event(c.event), c.grace_ms) << "event " << c.event;
}

// The handler answers the five events that end a run and passes every
// other one on, touching nothing.
TEST_F(Scratch, HandlerAnswersTheFiveEndingEventsOnly)
{
    struct Case {
        DWORD event;
        bool ends_the_run;
    } cases[] = {
        {CTRL_C_EVENT, true}, {CTRL_BREAK_EVENT, true},  {CTRL_CLOSE_EVENT, true},    {3, false},
        {4, false},           {CTRL_LOGOFF_EVENT, true}, {CTRL_SHUTDOWN_EVENT, true}, {7, false},
        {0x100, false},       {0xFFFFFFFF, false},
    };
    std::wstring target = at(L"onefile_target");
    make(target, sample_tree);
    use_as_target(target);
    for (const Case &c : cases) {
        SCOPED_TRACE("event " + std::to_string(c.event));
        EXPECT_EQ(is_ending_console_event(c.event), c.ends_the_run);
        if (!c.ends_the_run) {
            EXPECT_EQ(console_control_handler(c.event), FALSE);
        }
    }
    EXPECT_EQ(stop_requested, 0);
    EXPECT_TRUE(path_exists(target + L"\\data\\deeper\\b.bin"));
}

// Until the run may have written into it, whatever is in the directory is
// left alone.
TEST_F(Scratch, CleanupBeforeTheHeaderWasValidatedRemovesNothing)
{
    std::wstring target = at(L"onefile_target");
    make(target, sample_tree);
    copy_to_buffer(target_directory, target.c_str(), PATH_CAPACITY);
    remove_target_on_exit = false;
    EXPECT_EQ(shutdown_cleanup(), INTERRUPTED_EXIT);
    EXPECT_TRUE(path_exists(target + L"\\data\\deeper\\b.bin"));
}

// --- the child's handle -------------------------------------------------

static HANDLE start_helper(const wchar_t *arguments, DWORD flags = 0)
{
    std::wstring program = wine_path(CHILD_HELPER_PROGRAM);
    std::wstring line = L"helper " + std::wstring(arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!create_process(program.c_str(), &line[0], FALSE, CREATE_NO_WINDOW | flags, nullptr, nullptr, &startup,
                        &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// What the handler does for an ending event, short of ending this process:
// it always asks the main thread to stop; it takes the end of the run only
// once the child's handle is published and the main thread has not taken
// the end already. Then it takes the handle (null afterwards, closed by it),
// terminates at once a child never resumed, gives a running one its grace
// period and ends it with STATUS_CONTROL_C_EXIT only if it still runs then,
// removes the directory, and gives the child's exit code as its own.
TEST_F(Scratch, HandlerEndsTheRunOnlyOnceTheChildIsPublished)
{
    const DWORD killed = INTERRUPTED_EXIT;
    // Wine can't send a close, log-off or shut-down event to a process;
    // their rows call the handler's work with the event directly.
    struct Case {
        const char *what;
        DWORD event;
        const wchar_t *helper;  // null: no child published
        bool suspended;         // created suspended, never resumed
        bool main_ends_the_run;
        bool handler_ends;
        DWORD exit_code;
        ULONGLONG grace_ms;  // of a child still running
    } cases[] = {
        {"no child published yet", CTRL_C_EVENT, nullptr, false, false, false, 0, 0},
        {"the main thread ends the run already", CTRL_C_EVENT, L"forever", false, true, false, 0, 0},
        {"child ended within the grace period", CTRL_C_EVENT, L"exit 7", false, false, true, 7, 0},
        {"child still runs after Ctrl+C's grace period", CTRL_C_EVENT, L"forever", false, false, true, killed,
         child_grace_ms},
        {"child still runs after a close event's grace period", CTRL_CLOSE_EVENT, L"forever", false, false, true,
         killed, session_end_grace_ms},
        {"child not resumed yet", CTRL_C_EVENT, L"forever", true, false, true, killed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stop_requested = 0;
        run_end_owner = c.main_ends_the_run ? static_cast<LONG>(GetCurrentThreadId()) + 1 : 0;
        child_resumed = c.suspended ? 0 : 1;
        HANDLE child = nullptr, watch = nullptr;
        if (c.helper != nullptr) {
            child = start_helper(c.helper, c.suspended ? CREATE_SUSPENDED : 0);
            ASSERT_NE(child, nullptr);
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &watch, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS));
            if (c.exit_code == 7)
                WaitForSingleObject(watch, 30000);
        }
        child_process_handle = child;
        std::wstring target = at(L"onefile_target");
        make(target, {L"main.dll"});
        use_as_target(target);

        DWORD code = 0xDEAD;
        ULONGLONG began = GetTickCount64();
        EXPECT_EQ(console_event_shutdown(c.event, &code), c.handler_ends);
        ULONGLONG waited = GetTickCount64() - began;
        EXPECT_EQ(stop_requested, 1);
        EXPECT_EQ(path_exists(target), !c.handler_ends);
        if (c.handler_ends) {
            EXPECT_EQ(code, c.exit_code);
            EXPECT_EQ(child_process_handle, nullptr);
            EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0);
            DWORD child_code = 0xDEAD;
            GetExitCodeProcess(watch, &child_code);
            EXPECT_EQ(child_code, c.exit_code);
            // A running child that outlives the event had the whole grace
            // period (less a tick or so of the clock's resolution).
            // The short period after a close event is not the long one.
            if (c.grace_ms != 0) {
                EXPECT_GE(waited, c.grace_ms - 100) << "ms before the child was ended";
                EXPECT_LT(waited, c.grace_ms + 1500) << "ms before the child was ended";
            }
            // The handle the handler took is closed: the duplicate is the last.
            DWORD flags = 0;
            EXPECT_FALSE(GetHandleInformation(child, &flags));
        } else if (child != nullptr) {
            EXPECT_EQ(child_process_handle, child);
            EXPECT_EQ(WaitForSingleObject(watch, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            HANDLE left = take_child_process_handle();
            TerminateProcess(left, 1);
            CloseHandle(left);
        }
        if (watch != nullptr)
            CloseHandle(watch);
        remove_tree(target.c_str());
    }
}
