// A packed tree unpacks byte for byte: the test tree (see make_tree.cpp) is
// packed with a main.dll that lists its own target directory, once with the
// fastest level and once with the default; each launcher runs under Wine
// and its listing must be the one of the source tree, read here through Z:.
// Afterwards the target directory is gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/roundtrip/tree_listing.h"
#include "tests/support/process.h"

namespace {
std::string listing_of(const std::wstring &root)
{
    size_t length = 0;
    char *text = list_tree(root.c_str(), &length);
    if (text == nullptr)
        return "<no listing>";
    std::string listing(text, length);
    HeapFree(GetProcessHeap(), 0, text);
    return listing;
}

std::string sha256_of(const std::string &bytes)
{
    char hex[65];
    sha256_hex(bytes.data(), bytes.size(), hex);
    return hex;
}

// path -> size, from lines "path<TAB>size[<TAB>...]".
std::map<std::string, std::string> sizes_by_path(const std::string &text)
{
    std::map<std::string, std::string> sizes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        size_t end = line.find('\t', tab + 1);
        sizes[line.substr(0, tab)] = line.substr(tab + 1, end == std::string::npos ? end : end - tab - 1);
    }
    return sizes;
}

const std::string &source_listing()
{
    static const std::string listing = listing_of(wine_path(ROUNDTRIP_TREE));
    return listing;
}
}  // namespace

// The listing itself is sound: the hash gives the standard's values (one,
// two and many blocks), and the source tree holds exactly what the
// generator wrote, plus main.dll, with the names Wine shows for them.
TEST(RoundTripTree, ListingShowsEveryGeneratedFile)
{
    EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_of(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    std::map<std::string, std::string> listed = sizes_by_path(source_listing());
    ASSERT_EQ(listed.count("main.dll"), 1u) << source_listing();
    listed.erase("main.dll");
    EXPECT_EQ(listed, sizes_by_path(read_file(wine_path(ROUNDTRIP_MANIFEST)))) << source_listing();

    // A few that matter, spelled out: a name with an emoji (a surrogate pair
    // to Windows), CJK, accents, the buffer boundaries, empty files.
    const std::map<std::string, std::string> expected = {
        {"emoji \xF0\x9F\x98\x80/\xF0\x9F\x8E\x89 party.bin", "65536"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE7\xA9\xBA.txt", "0"},
        {"caf\xC3\xA9 cr\xC3\xA8me/na\xC3\xAFve/\xC3\xBC" "ber.bin", "777"},
        {"sizes/32767.bin", "32767"},
        {"sizes/32769.bin", "32769"},
        {"sizes/131072.bin", "131072"},
        {"sizes/131073.bin", "131073"},
        {"a/b/c/empty", "0"},
        {"a/b/c/d/deepest/1.txt", "1"},
    };
    for (const auto &file : expected)
        EXPECT_EQ(listed[file.first], file.second) << file.first;
    EXPECT_EQ(source_listing().find("unreadable"), std::string::npos) << source_listing();
}

class RoundTrip : public ::testing::TestWithParam<const char *> {};

TEST_P(RoundTrip, UnpacksTheTreeByteForByte)
{
    std::wstring temp = make_temp_directory(L"roundtrip");
    RunOptions options;
    options.set_env[L"TEMP"] = temp;
    options.set_env[L"TMP"] = temp;
    std::wstring launcher = wine_path(std::string(ROUNDTRIP_LAUNCHERS) + "/" + GetParam() + ".exe");
    RunResult r = run_program(launcher, {}, options);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    size_t end = r.out.find('\n');
    ASSERT_NE(end, std::string::npos) << r.out;
    std::string first = r.out.substr(0, end), listing = r.out.substr(end + 1);
    std::string prefix = "directory\t" + narrow(temp) + "\\onefile_";
    EXPECT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
    EXPECT_EQ(listing, source_listing());

    // The listing came from inside the target directory; now it is gone,
    // and nothing else is left in TEMP either.
    EXPECT_FALSE(path_exists(widen(first.substr(first.find('\t') + 1)))) << first;
    EXPECT_TRUE(directory_names(temp).empty()) << narrow(directory_names(temp).front());
    remove_test_tree(temp);
}

// Level 1 and the default (19, which also changes the job overlap) make
// differently built frames of the same files.
INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::Values("roundtrip_level1", "roundtrip_default"));
