// Names read by handle, and the check that an opened entry is the one
// listed: on names built here, and on real directories under Wine, whose
// open follows a Unix symbolic link even when asked not to.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/handle_files.h"
#include "platform/handle_name.h"
#include "tests/support/process.h"

namespace {

void set_name(handle_name *name, const std::wstring &text)
{
    name->info.FileNameLength = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    memcpy(name->info.FileName, text.data(), text.size() * sizeof(wchar_t));
}

handle_name directory_name, entry_name;

TEST(HandleName, AnEntryIsItsDirectorysNameABackslashAndItsOwn)
{
    struct Case {
        const wchar_t *directory, *entry, *name;
        bool is_entry;
    } cases[] = {
        {L"\\users\\temp", L"\\users\\temp\\main.dll", L"main.dll", true},
        {L"\\users\\temp", L"\\USERS\\Temp\\MAIN.dll", L"main.dll", true},  // case is not significant
        {L"\\", L"\\main.dll", L"main.dll", true},                         // the volume's root
        {L"\\users\\temp", L"\\users\\temp\\other.dll", L"main.dll", false},
        {L"\\users\\temp", L"\\users\\other\\main.dll", L"main.dll", false},  // a link's target elsewhere
        {L"\\users\\temp", L"\\users\\tempXmain.dll", L"main.dll", false},    // no separator
        {L"\\users\\temp", L"\\users\\temp\\sub\\main.dll", L"main.dll", false},
        {L"\\users\\temp", L"\\users\\temp\\main.dl", L"main.dll", false},
        {L"\\users\\temp", L"\\users\\temp\\main.dll2", L"main.dll", false},
        {L"\\users\\temp", L"\\users\\temp", L"", false},
        {L"\\", L"\\\\main.dll", L"main.dll", false},
    };
    for (const Case &c : cases) {
        set_name(&directory_name, c.directory);
        set_name(&entry_name, c.entry);
        EXPECT_EQ(is_entry_of(&directory_name, &entry_name, c.name, wcslen(c.name)), c.is_entry)
            << narrow(c.directory) << " | " << narrow(c.entry) << " | " << narrow(c.name);
    }
}

// A file opened relative to its directory is that directory's entry; a
// directory reached through a Unix symbolic link (PIN_FIXTURE/link ->
// real) is not the entry "link": Wine opened what the link points to.
TEST(HandleName, AnOpenThatFollowedALinkIsNotTheListedEntry)
{
    HANDLE fixture = CreateFileW(wine_path(PIN_FIXTURE).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(fixture, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(read_handle_name(fixture, &directory_name));
    HANDLE real = open_relative(fixture, L"real", 4, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                RELATIVE_DIRECTORY);
    ASSERT_NE(real, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(read_handle_name(real, &entry_name));
    EXPECT_TRUE(is_entry_of(&directory_name, &entry_name, L"real", 4));

    handle_name *real_name = new handle_name;
    copy_handle_name(real_name, &entry_name);
    HANDLE file = open_relative(real, L"file.txt", 8, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, RELATIVE_ANY);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(read_handle_name(file, &entry_name));
    EXPECT_TRUE(is_entry_of(real_name, &entry_name, L"file.txt", 8));
    CloseHandle(file);
    delete real_name;
    CloseHandle(real);

    HANDLE link = open_relative(fixture, L"link", 4, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, RELATIVE_ANY);
    ASSERT_NE(link, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(read_handle_name(link, &entry_name));
    bool followed = (handle_attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // Windows opens the link itself; Wine follows it.
    EXPECT_EQ(is_entry_of(&directory_name, &entry_name, L"link", 4), !followed);
    CloseHandle(link);
    CloseHandle(fixture);
}

}  // namespace
