// The progress line and the summary's largest files, as pure pieces: what
// they say and that the line fits the terminal it is written for.
#include <gtest/gtest.h>

#include "progress.h"
#include "summary.h"

namespace {

// As an unsigned long long, mib keeps a product such as 3 * 1024 * mib (3221225472) out of int
// arithmetic, where it would overflow a 32-bit int.
const unsigned long long mib = 1024 * 1024;

TEST(Progress, ColumnsOfText)
{
    // Columns are neither bytes nor characters: the two CJK characters take six bytes and four
    // columns, the emoji four bytes and two columns, the é two bytes and one column. Counting
    // anything else fails at least one row.
    const std::pair<const char *, size_t> cases[] = {
        {"", 0},
        {"plain.txt", 9},
        {"caf\xC3\xA9", 4},               // é: one column
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two CJK characters, two each
        {"\xE2\x98\x95 x", 4},            // a hot beverage, two columns
        {"\xF0\x9F\x98\x80", 2},          // an emoji outside the BMP
        {"\xD0\x96\xD0\xB8\xD0\xB2", 3},  // Cyrillic: one each
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_columns(c.first), c.second) << c.first;
}

TEST(Progress, LineSaysHowFarHowFastHowLongAndWhich)
{
    // Time left is the rest divided by the speed so far: 7.5 MiB at 2.5 / 2 = 1.25 MiB/s gives
    // 0:06, 99 MiB at 0.5 MiB/s gives 198 s or 3:18. The quarter line takes 56 columns without its
    // name and 58 with the comma and space. Width 70, less one free column, thus leaves 11,
    // exactly "...file.bin"; width 64 leaves 5 and the name is dropped. Width 71 leaves 12, but
    // only 11 are used, as one more CJK character needs two.
    struct {
        const char *what;
        unsigned long long done, total;
        double seconds;
        const char *current;
        size_t width;
        const char *line;
    } cases[] = {
        {"nothing done yet: no estimate", 0, 10 * mib, 0.0, "", 80,
         "compressing: 0.0 of 10.0 MiB (0%), 0.0 MiB/s, -:-- left"},
        {"a quarter in two seconds", 5 * mib / 2, 10 * mib, 2.0, "data/big.bin", 80,
         "compressing: 2.5 of 10.0 MiB (25%), 1.2 MiB/s, 0:06 left, data/big.bin"},
        {"minutes", 1 * mib, 100 * mib, 2.0, "a.bin", 80,
         "compressing: 1.0 of 100.0 MiB (1%), 0.5 MiB/s, 3:18 left, a.bin"},
        {"hours", 1 * mib, 10000 * mib, 1.0, "a.bin", 80,
         "compressing: 1.0 of 10000.0 MiB (0%), 1.0 MiB/s, 2:46:39 left, a.bin"},
        {"done", 10 * mib, 10 * mib, 4.0, "last.txt", 80,
         "compressing: 10.0 of 10.0 MiB (100%), 2.5 MiB/s, 0:00 left, last.txt"},
        {"a name too wide: its end", 5 * mib / 2, 10 * mib, 2.0, "folder/sub/another/file.bin", 70,
         "compressing: 2.5 of 10.0 MiB (25%), 1.2 MiB/s, 0:06 left, ...file.bin"},
        {"too little room for a name", 5 * mib / 2, 10 * mib, 2.0, "folder/sub/another/file.bin", 64,
         "compressing: 2.5 of 10.0 MiB (25%), 1.2 MiB/s, 0:06 left"},
        {"a narrow terminal: the line cut", 5 * mib / 2, 10 * mib, 2.0, "file.bin", 21, "compressing: 2.5 of "},
        {"wide characters cut whole (one column stays free)", 5 * mib / 2, 10 * mib, 2.0,
         "\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5\xE6\x9C\xAC.txt", 71,
         "compressing: 2.5 of 10.0 MiB (25%), 1.2 MiB/s, 0:06 left, ...\xE6\x97\xA5\xE6\x9C\xAC.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = progress_line(c.done, c.total, c.seconds, c.current, c.width);
        EXPECT_EQ(line, c.line);
        // Strictly less than the width: the last column stays free even when the line is cut, as
        // in the case of width 21, which keeps 20 columns.
        EXPECT_LT(text_columns(line), c.width);
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
    }
}

TEST(Summary, LargestFilesAndTheirShare)
{
    auto entry = [](const char *shown, unsigned long long size) {
        PackEntry e;
        e.shown = shown;
        e.size = size;
        return e;
    };
    struct {
        const char *what;
        std::vector<PackEntry> entries;
        const char *text;
    } cases[] = {
        {"largest first, three of five",
         {entry("main.dll", 1000), entry("libstdc++-6.dll", 24 * mib), entry("a.txt", 10),
          entry("data/big.bin", 3 * mib / 2), entry("empty", 0)},
         "largest: 'libstdc++-6.dll' 24.0 MiB (94.1%), 'data/big.bin' 1.5 MiB (5.9%), 'main.dll' 1000 bytes (0.0%)"},
        {"equal sizes in table order",
         {entry("main.dll", 2048), entry("b", 2048), entry("a", 2048), entry("c", 2048)},
         "largest: 'main.dll' 2.0 KiB (25.0%), 'b' 2.0 KiB (25.0%), 'a' 2.0 KiB (25.0%)"},
        {"fewer than three", {entry("main.dll", 1)}, "largest: 'main.dll' 1 byte (100.0%)"},
        {"gibibytes", {entry("main.dll", 3 * 1024 * mib)}, "largest: 'main.dll' 3.0 GiB (100.0%)"},
        {"no bytes at all", {entry("main.dll", 0), entry("x", 0)}, ""},
        {"no files", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Shares are of all entries, not of the three shown: four files of 2048 bytes give 25.0%
        // each, so the printed shares add up to 75%. With a total of 0 the text is expected to be
        // empty, as there is nothing to take a share of.
        unsigned long long total = 0;
        for (const PackEntry &e : c.entries)
            total += e.size;
        EXPECT_EQ(largest_files_text(largest_entries(c.entries, 3), total), c.text);
    }
}

}  // namespace
