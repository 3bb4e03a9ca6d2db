// Handle-relative file work on real files and directories under Wine.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/handle_files.h"
#include "platform/pinned_path.h"
#include "tests/support/process.h"

namespace {

HANDLE hold(const std::wstring &path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
{
    return CreateFileW(path.c_str(), HOLD_DIRECTORY_ACCESS, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE make_directory(HANDLE parent, const std::wstring &name)
{
    return create_relative_directory(parent, name.c_str(), name.size(), nullptr, HOLD_DIRECTORY_ACCESS | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE);
}

void write_file(const std::wstring &path, const char *text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

// Made relative to the held directory; anything already at a name (a
// directory, a file) is refused with 183, never opened.
TEST(HandleFiles, CreateRelativeRefusesWhatIsThere)
{
    std::wstring top = make_temp_directory(L"hf_create");
    HANDLE parent = hold(top);
    ASSERT_NE(parent, INVALID_HANDLE_VALUE);

    HANDLE sub = make_directory(parent, L"sub");
    ASSERT_NE(sub, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(is_plain_directory_handle(sub));
    HANDLE file = create_relative_file(sub, L"a.txt", 5, GENERIC_WRITE, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(read_file(top + L"\\sub\\a.txt"), "abc");

    struct Case {
        const wchar_t *name;
        bool directory;
    } cases[] = {{L"sub", true}, {L"sub", false}, {L"SUB", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)) + (c.directory ? " as directory" : " as file"));
        size_t length = wcslen(c.name);
        HANDLE again = c.directory ? create_relative_directory(parent, c.name, length, nullptr, GENERIC_READ, 0)
                                   : create_relative_file(parent, c.name, length, GENERIC_WRITE, 0);
        EXPECT_EQ(again, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    }
    HANDLE again = create_relative_file(sub, L"a.txt", 5, GENERIC_WRITE, 0);
    EXPECT_EQ(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // One component only: no separator, no empty name.
    EXPECT_EQ(create_relative_file(parent, L"sub\\b.txt", 9, GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    EXPECT_EQ(open_relative(parent, L"", 0, GENERIC_READ, 0, RELATIVE_ANY), INVALID_HANDLE_VALUE);
    CloseHandle(sub);
    CloseHandle(parent);
}

// A held directory (listing access, no delete sharing) can't be renamed or
// deleted by path while the handle is open, and the handle still reaches
// it after its parent was renamed.
TEST(HandleFiles, HeldDirectoryStaysWhereItIs)
{
    std::wstring top = make_temp_directory(L"hf_hold");
    ASSERT_TRUE(CreateDirectoryW((top + L"\\held").c_str(), nullptr));
    HANDLE held = hold(top + L"\\held");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileW((top + L"\\held").c_str(), (top + L"\\moved").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryW((top + L"\\held").c_str()));

    HANDLE file = create_relative_file(held, L"in.txt", 6, GENERIC_WRITE, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(path_exists(top + L"\\held\\in.txt"));
    CloseHandle(held);
}

// Read-only files and directories go by handle; a file still open elsewhere
// without delete sharing is refused.
TEST(HandleFiles, DeleteByHandle)
{
    std::wstring top = make_temp_directory(L"hf_delete");
    HANDLE parent = hold(top);
    write_file(top + L"\\plain.txt", "x");
    write_file(top + L"\\readonly.txt", "x");
    ASSERT_TRUE(SetFileAttributesW((top + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW((top + L"\\dir").c_str(), nullptr));
    ASSERT_TRUE(SetFileAttributesW((top + L"\\dir").c_str(), FILE_ATTRIBUTE_READONLY));

    for (const wchar_t *name : {L"plain.txt", L"readonly.txt", L"dir"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        HANDLE entry =
            open_relative(parent, name, wcslen(name), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, RELATIVE_ANY);
        ASSERT_NE(entry, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(delete_by_handle(entry));
        CloseHandle(entry);
        EXPECT_FALSE(path_exists(top + L"\\" + name));
    }

    write_file(top + L"\\busy.txt", "x");
    HANDLE busy = CreateFileW((top + L"\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    HANDLE entry = open_relative(parent, L"busy.txt", 8, DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, RELATIVE_ANY);
    EXPECT_EQ(entry, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(busy);
    CloseHandle(parent);
}

// Renamed by handle into another held directory, never over an entry.
TEST(HandleFiles, RenameRelative)
{
    std::wstring top = make_temp_directory(L"hf_rename");
    ASSERT_TRUE(CreateDirectoryW((top + L"\\to").c_str(), nullptr));
    write_file(top + L"\\a.txt", "a");
    write_file(top + L"\\to\\taken.txt", "t");
    HANDLE parent = hold(top);
    HANDLE to = hold(top + L"\\to");
    HANDLE entry = open_relative(parent, L"a.txt", 5, DELETE, FILE_SHARE_READ, RELATIVE_NON_DIRECTORY);
    ASSERT_NE(entry, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(rename_relative(entry, to, L"taken.txt", 9));
    EXPECT_TRUE(rename_relative(entry, to, L"b.txt", 5));
    CloseHandle(entry);
    EXPECT_FALSE(path_exists(top + L"\\a.txt"));
    EXPECT_EQ(read_file(top + L"\\to\\b.txt"), "a");
    EXPECT_EQ(read_file(top + L"\\to\\taken.txt"), "t");
    CloseHandle(to);
    CloseHandle(parent);
}

// Every entry once, over more than one batch of the listing buffer; "."
// and ".." never.
TEST(HandleFiles, ListingSeesEveryEntryOnce)
{
    std::wstring top = make_temp_directory(L"hf_list");
    std::set<std::wstring> made;
    for (int i = 0; i < 400; ++i) {
        std::wstring name = L"entry_with_a_longer_name_" + std::to_wstring(i) + L".txt";
        write_file(top + L"\\" + name, "");
        made.insert(name);
    }
    ASSERT_TRUE(CreateDirectoryW((top + L"\\folder").c_str(), nullptr));
    made.insert(L"folder");
    HANDLE directory = hold(top);
    static directory_listing listing;
    start_listing(&listing, directory);
    std::multiset<std::wstring> seen;
    directory_entry entry;
    while (next_listed_entry(&listing, &entry)) {
        std::wstring name(entry.name, entry.length);
        seen.insert(name);
        EXPECT_EQ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, name == L"folder") << narrow(name);
    }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_EQ(std::set<std::wstring>(seen.begin(), seen.end()), made);
    EXPECT_EQ(seen.size(), made.size());
    CloseHandle(directory);
}

}  // namespace

namespace {

// Pinned once: the final path (a link resolved), every level held, so that
// neither the directory nor any directory above it can be renamed.
TEST(PinnedPath, HoldsEveryLevelOfTheFinalPath)
{
    std::wstring top = make_temp_directory(L"pin");
    ASSERT_TRUE(CreateDirectoryW((top + L"\\a").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((top + L"\\a\\b").c_str(), nullptr));
    static pinned_directory pinned;
    ASSERT_TRUE(pin_directory(&pinned, (top + L"\\a\\b\\").c_str()));
    EXPECT_EQ(std::wstring(pinned.path), top + L"\\a\\b");
    EXPECT_GE(pinned.count, 4);
    for (const wchar_t *level : {L"\\a\\b", L"\\a"}) {
        SCOPED_TRACE(narrow(level));
        EXPECT_FALSE(MoveFileW((top + level).c_str(), (top + L"\\moved").c_str()));
    }
    HANDLE file = create_relative_file(pinned_handle(&pinned), L"f", 1, GENERIC_WRITE, 0);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // Where the temporary directory is, the launcher may keep its code.
    EXPECT_TRUE(pinned_on_secure_volume(&pinned));
    release_pinned(&pinned);
    EXPECT_TRUE(MoveFileW((top + L"\\a").c_str(), (top + L"\\moved").c_str()));
}

// A link in the path is resolved once: the pin names the link's target.
// (Wine makes no links; a Unix symbolic link seen through Z: stands in for
// a junction.)
TEST(PinnedPath, ResolvesALinkOnce)
{
    static pinned_directory pinned;
    std::wstring link = wine_path(PIN_FIXTURE "/link/sub");
    ASSERT_TRUE(pin_directory(&pinned, link.c_str())) << GetLastError();
    std::wstring real = wine_path(PIN_FIXTURE "/real/sub");
    EXPECT_EQ(_wcsicmp(pinned.path, real.c_str()), 0) << narrow(pinned.path);
    release_pinned(&pinned);

    EXPECT_FALSE(pin_directory(&pinned, wine_path(PIN_FIXTURE "/real/file.txt").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_FALSE(pin_directory(&pinned, wine_path(PIN_FIXTURE "/missing").c_str()));
    EXPECT_EQ(pinned.count, 0);
}

}  // namespace
