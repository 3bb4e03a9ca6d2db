// The in-place path steps on strings and on real files and directories.
#include <gtest/gtest.h>

#include <string>

#include "platform/exe_path.h"
#include "tests/support/process.h"

namespace {

std::wstring stripped(const wchar_t *path)
{
    wchar_t buffer[64];
    wcscpy(buffer, path);
    strip_final_path_prefix(buffer);
    return buffer;
}

// The child-role check compares its parent's path and its own exactly:
// Wine's file system is blind to case, so only the comparison shows it.
TEST(SameExecutablePath, ExactAndCaseSensitive)
{
    struct Case {
        const wchar_t *a, *b;
        bool same;
    } cases[] = {
        {L"C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe", true},
        {L"\\\\server\\share\\a.exe", L"\\\\server\\share\\a.exe", true},
        {L"C:\\Apps\\tool.exe", L"C:\\Apps\\TOOL.exe", false},
        {L"C:\\Apps\\tool.exe", L"c:\\apps\\tool.exe", false},
        {L"C:\\Apps\\\u00e9t\u00e9.exe", L"C:\\Apps\\\u00c9t\u00e9.exe", false},
        {L"C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe2", false},
        {L"C:\\Apps\\tool.exe", L"C:\\Apps/tool.exe", false},
        {L"C:\\Apps\\tool.exe", L"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.a)) + " " + testing::PrintToString(std::wstring(c.b)));
        EXPECT_EQ(same_executable_path(c.a, c.b), c.same);
        EXPECT_EQ(same_executable_path(c.b, c.a), c.same);
    }
}

TEST(StripFinalPathPrefix, DropsOnlyTheDriveAndUncPrefixes)
{
    struct Case {
        const wchar_t *in;
        const wchar_t *out;
    } cases[] = {
        {L"\\\\?\\C:\\dir\\a.exe", L"C:\\dir\\a.exe"},
        {L"\\\\?\\Z:", L"Z:"},
        {L"\\\\?\\UNC\\server\\share\\a.exe", L"\\\\server\\share\\a.exe"},
        {L"\\\\?\\UNC\\", L"\\\\"},
        // Kept as they are: a volume GUID path, a device path, the prefix
        // without a drive letter, and paths that have no prefix.
        {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\a.exe",
         L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\a.exe"},
        {L"\\\\.\\C:\\a.exe", L"\\\\.\\C:\\a.exe"},
        {L"\\\\?\\C", L"\\\\?\\C"},
        {L"\\\\?\\", L"\\\\?\\"},
        {L"\\\\?\\unc\\server\\share", L"\\\\?\\unc\\server\\share"},
        {L"C:\\dir\\a.exe", L"C:\\dir\\a.exe"},
        {L"\\\\server\\share\\a.exe", L"\\\\server\\share\\a.exe"},
        {L"", L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.in));
        EXPECT_EQ(stripped(c.in), c.out);
    }
}

std::wstring short_form(const std::wstring &path)
{
    wchar_t buffer[4096];
    DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring long_form(const std::wstring &path)
{
    wchar_t buffer[4096];
    DWORD length = GetLongPathNameW(path.c_str(), buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// A temporary tree with a directory whose long name has a short alias and
// a file with a long name in it.
class PathFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_temp_directory(L"paths");
        ASSERT_FALSE(root.empty());
        long_dir = root + L"\\Long Directory Name Here";
        ASSERT_TRUE(CreateDirectoryW(long_dir.c_str(), nullptr));
        file = long_dir + L"\\A Long File Name.txt";
        write_file(file, "x");
        ASSERT_TRUE(path_exists(file));
    }
    void TearDown() override { remove_test_tree(root); }

    std::wstring shortened(const std::wstring &path, size_t capacity = 4097)
    {
        wchar_t buffer[4097];
        wcscpy(buffer, path.c_str());
        shorten_directory(buffer, capacity);
        return buffer;
    }
    std::wstring resolved(const std::wstring &path)
    {
        wchar_t buffer[4097];
        wcscpy(buffer, path.c_str());
        resolve_final_path(buffer, 4097, true);
        return buffer;
    }

    std::wstring root, long_dir, file;
};

TEST_F(PathFixture, ShortenDirectoryUsesAliasesAndKeepsTheLongFileName)
{
    std::wstring result = shortened(file);
    size_t slash = result.rfind(L'\\');
    ASSERT_NE(slash, std::wstring::npos);
    EXPECT_EQ(result.substr(slash), L"\\A Long File Name.txt");
    std::wstring directory = result.substr(0, slash);
    EXPECT_EQ(directory.find(L"Long Directory Name Here"), std::wstring::npos) << narrow(result);
    // The aliases lead to the same directory.
    EXPECT_EQ(long_form(directory), long_form(long_dir));
    EXPECT_TRUE(path_exists(result));
}

TEST_F(PathFixture, ShortenDirectoryEdgeForms)
{
    // Run from inside the tree, so that a name without a backslash names
    // the long directory.
    wchar_t saved[4096];
    GetCurrentDirectoryW(4096, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(root.c_str()));
    std::wstring alias = short_form(L"Long Directory Name Here");
    std::wstring no_backslash = shortened(L"Long Directory Name Here");
    std::wstring missing = shortened(L"No Such Directory Here");
    SetCurrentDirectoryW(saved);

    // No backslash: the whole string is the directory, nothing appended.
    ASSERT_FALSE(alias.empty());
    EXPECT_NE(alias, L"Long Directory Name Here");
    EXPECT_EQ(no_backslash, alias);
    EXPECT_EQ(missing, L"No Such Directory Here");
    // Only a leading backslash: the empty directory part stays empty.
    EXPECT_EQ(shortened(L"\\A Long File Name.txt"), L"\\A Long File Name.txt");
    // A directory that does not exist stays as it is, file name and all.
    std::wstring gone = root + L"\\Gone Long Directory\\A Long File Name.txt";
    EXPECT_EQ(shortened(gone), gone);
    // The result fits exactly: its length plus the terminator.
    std::wstring exact = shortened(file);
    EXPECT_EQ(shortened(file, exact.size() + 1), exact);
}

TEST_F(PathFixture, ResolveFinalPathNormalizesFilesOnly)
{
    std::wstring file_long = long_form(file);
    ASSERT_FALSE(file_long.empty());
    struct Case {
        const char *what;
        std::wstring in, out;
    } cases[] = {
        {"the file itself", file, file_long},
        {"through short names", short_form(file), file_long},
        {"with dot components", long_dir + L"\\.\\..\\" + L"Long Directory Name Here\\A Long File Name.txt",
         file_long},
        {"a directory", long_dir, long_dir},
        {"a missing file", long_dir + L"\\missing.txt", long_dir + L"\\missing.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resolved(c.in), c.out) << narrow(c.in);
    }
}

TEST_F(PathFixture, ResolveSwitchOffLeavesThePath)
{
    wchar_t buffer[4097];
    std::wstring in = short_form(file);
    wcscpy(buffer, in.c_str());
    resolve_final_path(buffer, in.size() + 1, false);
    EXPECT_EQ(std::wstring(buffer), in);
}

}  // namespace
