// A packed tree unpacks byte for byte: the test tree (see make_tree.cpp) is
// packed with the test application, which lists its own target directory,
// once with the fastest level and once with the default; each launcher runs
// under Wine and its listing (size and SHA-256 of every file) must be the
// one of the source tree, read here through Z:. Afterwards the target
// directory is gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/report.h"

namespace {
typedef std::map<std::wstring, std::wstring> Listing;

// The relative path as the listing has it, from the manifest's form.
std::wstring listed_path(const std::string &slashed)
{
    std::wstring path = widen(slashed);
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// path -> size, from the listing's "SIZE SHA256".
Listing sizes_of(const Listing &listing)
{
    Listing sizes;
    for (const auto &file : listing)
        sizes[file.first] = file.second.substr(0, file.second.find(L' '));
    return sizes;
}

// path -> size, from the manifest's lines "path<TAB>size".
Listing manifest_sizes(const std::string &text)
{
    Listing sizes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        sizes[listed_path(line.substr(0, tab))] = widen(line.substr(tab + 1));
    }
    return sizes;
}

std::string shown(const Listing &listing)
{
    std::string text;
    for (const auto &file : listing)
        text += narrow(file.first) + " " + narrow(file.second) + "\n";
    return text;
}

const Listing &source_listing()
{
    static const Listing listing = tree_files(wine_path(ROUNDTRIP_TREE));
    return listing;
}
}  // namespace

// The source tree holds exactly what the generator wrote, plus main.dll,
// with the names Wine shows for them. (That the listing's hash is the
// standard's: tests/support/report_test.cpp.)
TEST(RoundTripTree, ListingShowsEveryGeneratedFile)
{
    Listing listed = sizes_of(source_listing());
    ASSERT_EQ(listed.count(L"main.dll"), 1u) << shown(source_listing());
    listed.erase(L"main.dll");
    EXPECT_EQ(listed, manifest_sizes(read_file(wine_path(ROUNDTRIP_MANIFEST)))) << shown(source_listing());

    // A few that matter, spelled out: a name with an emoji (a surrogate pair
    // to Windows), CJK, accents, the buffer boundaries, empty files.
    const std::map<std::string, std::wstring> expected = {
        {"emoji \xF0\x9F\x98\x80/\xF0\x9F\x8E\x89 party.bin", L"65536"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE7\xA9\xBA.txt", L"0"},
        {"caf\xC3\xA9 cr\xC3\xA8me/na\xC3\xAFve/\xC3\xBC"
         "ber.bin",
         L"777"},
        {"sizes/32767.bin", L"32767"},
        {"sizes/32769.bin", L"32769"},
        {"sizes/131072.bin", L"131072"},
        {"sizes/131073.bin", L"131073"},
        {"a/b/c/empty", L"0"},
        {"a/b/c/d/deepest/1.txt", L"1"},
    };
    for (const auto &file : expected)
        EXPECT_EQ(narrow(listed[listed_path(file.first)]), narrow(file.second)) << file.first;
    EXPECT_EQ(shown(source_listing()).find("unreadable"), std::string::npos) << shown(source_listing());
}

class RoundTrip : public ::testing::TestWithParam<const char *> {};

TEST_P(RoundTrip, UnpacksTheTreeByteForByte)
{
    std::wstring root = make_temp_directory(L"roundtrip");
    std::wstring temp = root + L"\\temp", report_path = root + L"\\report.txt";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    RunOptions options;
    options.set_env = {{L"TEMP", temp}, {L"TMP", temp}, {L"TESTAPP_REPORT", report_path}, {L"TESTAPP_LIST", L"1"}};
    std::wstring launcher = wine_path(std::string(ROUNDTRIP_LAUNCHERS) + "/" + GetParam() + ".exe");
    RunResult r = run_program(launcher, {}, options);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    Report report = read_report(report_path);
    ASSERT_TRUE(report_complete(report)) << read_file(report_path);
    std::wstring directory = directory_of(report_value(report, L"dll_path"));
    std::wstring prefix = temp + L"\\onefile_";
    EXPECT_EQ(narrow(directory.substr(0, prefix.size())), narrow(prefix));
    EXPECT_EQ(report.count(L"list_error"), 0u) << narrow(report_value(report, L"list_error"));
    Listing listing = report_files(report);
    EXPECT_EQ(listing, source_listing()) << shown(listing);

    // The listing came from inside the target directory; now it is gone,
    // and nothing else is left in TEMP either.
    EXPECT_FALSE(path_exists(directory)) << narrow(directory);
    EXPECT_TRUE(directory_names(temp).empty()) << narrow(directory_names(temp).front());
    remove_test_tree(root);
}

// Level 1 and the default (19, which also changes the job overlap) make
// differently built frames of the same files.
INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::Values("roundtrip_level1", "roundtrip_default"));
