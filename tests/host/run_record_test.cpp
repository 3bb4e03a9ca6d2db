// The run record of --run (payload/format.h): which byte strings the
// program-starting DLL accepts, and the packer's reading of them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/format.h"
#include "run_option.h"

namespace {

// UTF-16LE bytes of ASCII text; "\0" inside marks a terminator.
std::string units(const std::string &text)
{
    // The high byte is zero for every character, which is right for ASCII only. No terminator is
    // added here; callers put theirs into the text.
    std::string bytes;
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST(RunRecord, ValidRecords)
{
    // Text with zeros inside is given its length, since a string made from a bare literal ends at
    // the first zero. a.exe and its terminator are 6 units, 12 bytes, so the added "x" makes an
    // odd 13. RUN_RECORD_UNITS counts the terminator: one letter fewer than that plus the zero is
    // still accepted.
    struct Case {
        const char *what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", false},
        {"a terminator alone: no program", units(std::string(1, '\0')), false},
        {"program and terminator", units(std::string("a.exe") + '\0'), true},
        {"an odd byte count", units(std::string("a.exe") + '\0') + "x", false},
        {"no terminator at the end", units("a.exe"), false},
        {"an empty argument last", units(std::string("a.exe\0x\0\0", 9)), true},
        {"one byte", "a", false},
        {"at the limit", units(std::string(RUN_RECORD_UNITS - 1, 'a') + '\0'), true},
        {"one unit over", units(std::string(RUN_RECORD_UNITS, 'a') + '\0'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_record_valid(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()), c.valid);
    }
}

TEST(RunRecord, DecodesProgramAndArguments)
{
    // A terminator ends one string, so two in a row give an empty argument: a.exe and three zeros,
    // 8 units, decode to the program and two empty arguments.
    struct Case {
        std::string bytes;
        std::vector<std::u16string> strings;
    } cases[] = {
        {units(std::string("a.exe\0", 6)), {u"a.exe"}},
        {units(std::string("bin\\t.exe\0-x\0\0two words\0", 24)), {u"bin\\t.exe", u"-x", u"", u"two words"}},
        {units(std::string("a.exe\0\0\0", 8)), {u"a.exe", u"", u""}},
    };
    for (const Case &c : cases) {
        std::vector<std::u16string> strings;
        ASSERT_TRUE(decode_run_record(c.bytes, strings));
        EXPECT_EQ(strings, c.strings);
    }
    std::vector<std::u16string> strings;
    EXPECT_FALSE(decode_run_record(units("no terminator"), strings));
}

}  // namespace
