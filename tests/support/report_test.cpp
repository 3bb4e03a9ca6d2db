// The report reader on texts as the test application writes them: every
// escape, a line still being written, the list and listing helpers. The
// writer's side is shown end to end (tests/child: arguments with control
// characters and a lone surrogate come back as they were given).
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/report.h"
#include "tests/support/sha256.h"

TEST(ReportReader, EscapesGiveBackEveryCodeUnit)
{
    struct Case {
        const char *line;
        std::wstring key, value;
    } cases[] = {
        {"path=C:\\\\dir\\\\file.txt", L"path", L"C:\\dir\\file.txt"},
        {"argv.1=\\u0009tab\\u000Aline\\u000D", L"argv.1", L"\ttab\nline\r"},
        {"argv.2=lone \\uD800 high, lone \\uDFFF low", L"argv.2", L"lone \xD800 high, lone \xDFFF low"},
        {"argv.3=\xF0\x9F\x98\x80 caf\xC3\xA9 \xE6\x97\xA5", L"argv.3", L"\U0001F600 caf\u00e9 \u65e5"},
        {"file.a\\u003Db=1=2", L"file.a=b", L"1=2"},
        {"argv.4=", L"argv.4", L""},
        {"argv.5=\\\\u0041", L"argv.5", L"\\u0041"},
        {"end", L"end", L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Report report = parse_report(std::string(c.line) + "\n");
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report.begin()->first, c.key);
        EXPECT_EQ(report.begin()->second, c.value);
    }
}

TEST(ReportReader, ALineStillBeingWrittenIsLeftOut)
{
    Report report = parse_report("pid=12\nargv.0=a\nargv.2=c\nen");
    EXPECT_FALSE(report_complete(report));
    EXPECT_EQ(report.count(L"en"), 0u);
    EXPECT_EQ(report_value(report, L"pid"), L"12");
    EXPECT_EQ(report_value(report, L"cwd"), L"<absent>");
    // The list ends at the first index missing.
    EXPECT_EQ(report_list(report, L"argv"), std::vector<std::wstring>{L"a"});
    EXPECT_TRUE(report_complete(parse_report("pid=12\nend\n")));
}

TEST(ReportReader, ListingLinesAreTheFilesBelowTheRoot)
{
    Report report = parse_report("file.a\\\\b.txt=3 abc\nfile.c=0 def\nfiles=x\nend\n");
    std::map<std::wstring, std::wstring> expected = {{L"a\\b.txt", L"3 abc"}, {L"c", L"0 def"}};
    EXPECT_EQ(report_files(report), expected);
}

// The listing's hash is the standard's: one, two and many blocks.
TEST(ReportListing, HashGivesTheStandardsValues)
{
    struct Case {
        std::string bytes;
        const char *sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    std::wstring directory = make_temp_directory(L"listing");
    for (const Case &c : cases) {
        char hex[65];
        ASSERT_TRUE(sha256_hex(c.bytes.data(), c.bytes.size(), hex));
        EXPECT_EQ(std::string(hex), c.sha256) << c.bytes.size() << " bytes";
        write_file(directory + L"\\" + std::to_wstring(c.bytes.size()), c.bytes);
    }
    std::map<std::wstring, std::wstring> expected;
    for (const Case &c : cases)
        expected[std::to_wstring(c.bytes.size())] = std::to_wstring(c.bytes.size()) + L" " + widen(c.sha256);
    EXPECT_EQ(tree_files(directory), expected);
    remove_test_tree(directory);
}
