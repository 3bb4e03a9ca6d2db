// Which path components the packer takes for Windows names, and when two
// names are one to Windows.
#include <gtest/gtest.h>

#include "names.h"
#include "payload/name_rules.h"
#include "support.h"

namespace {
struct NameCase {
    const char *name;     // UTF-8
    const char *problem;  // part of the refusal, or nullptr when accepted
};

const NameCase name_cases[] = {
    {"plain.txt", nullptr},
    {".hidden", nullptr},
    {"..double", nullptr},
    {"a..b", nullptr},
    {" leading space", nullptr},
    {"CONSOLE", nullptr},
    {"con2", nullptr},
    {"COM10", nullptr},
    {"LPT", nullptr},
    {"nul_", nullptr},
    {"xnul", nullptr},
    {"COM\xC2\xB9x", nullptr},
    {"COM\xC2\xB4", nullptr},  // an acute accent, not a superscript digit
    {"caf\xC3\xA9", nullptr},
    {"\xE6\x97\xA5\xE6\x9C\xAC", nullptr},
    {"emoji \xF0\x9F\x98\x80", nullptr},
    {"del\x7F", nullptr},
    {"", "is empty"},
    {".", "\".\" or \"..\""},
    {"..", "\".\" or \"..\""},
    {"a<b", "character <"},
    {"a>b", "character >"},
    {"a:b", "character :"},
    {"a\"b", "character \""},
    {"a/b", "character /"},
    {"a\\b", "character \\"},
    {"a|b", "character |"},
    {"a?b", "character ?"},
    {"a*b", "character *"},
    {"tab\there", "control character 0x09"},
    {"\x01start", "control character 0x01"},
    {"end\x1f", "control character 0x1f"},
    {"trailing.", "ends with a dot"},
    {"trailing ", "ends with a space"},
    {"CON", "device name"},
    {"con", "device name"},
    {"Prn", "device name"},
    {"aux.txt", "device name"},
    {"NUL.tar.gz", "device name"},
    {"nul .txt", "device name"},
    {"COM0", "device name"},
    {"com1", "device name"},
    {"COM9.log", "device name"},
    {"lpt5", "device name"},
    {"LPT0.x", "device name"},
    {"COM\xC2\xB9", "device name"},
    {"lpt\xC2\xB2.txt", "device name"},
    {"LPT\xC2\xB3", "device name"},
    {"CONIN$", "device name"},
    {"conout$.log", "device name"},
};

std::string shown(const std::u16string &name)
{
    std::string out;
    for (char16_t unit : name) {
        char text[8];
        snprintf(text, sizeof text, unit >= 0x20 && unit < 0x7f ? "%c" : "\\u%04x", static_cast<unsigned>(unit));
        out += text;
    }
    return out;
}
}  // namespace

TEST(ComponentProblem, AcceptsWindowsNamesAndRefusesTheRest)
{
    for (const NameCase &c : name_cases) {
        std::string problem = component_problem(to_u16(c.name));
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "") << "name '" << c.name << "'";
        else
            EXPECT_TRUE(contains(problem, c.problem)) << "name '" << c.name << "': got '" << problem << "'";
    }
}

TEST(ComponentProblem, LimitsOneComponentTo255CodeUnits)
{
    EXPECT_EQ(component_problem(std::u16string(255, u'x')), "");
    EXPECT_TRUE(contains(component_problem(std::u16string(256, u'x')), "at most 255"));
    // A surrogate pair counts two units.
    std::u16string pairs;
    for (int i = 0; i < 128; ++i)
        pairs += u"\U0001F600";
    EXPECT_TRUE(contains(component_problem(pairs), "is 256 UTF-16 code units"));
}

// The shared rules on whole names of the table, as the launcher reads them
// in place: which rule the first component at fault breaks, and where.
TEST(TableNameRule, RefusesNamesThatLeaveTheDirectoryOrMeanSomethingElse)
{
    struct {
        const char16_t *name;
        NameRule rule;
        size_t where;
    } cases[] = {
        {u"main.dll", NAME_ACCEPTED, 0},
        {u"sub\\deeper\\two.txt", NAME_ACCEPTED, 0},
        {u"..x\\.hidden\\ lead", NAME_ACCEPTED, 0},
        {u"COM10\\nul_\\CONIN$x\\LPT", NAME_ACCEPTED, 0},
        {u"\U0001F600\\\xd800\xffff", NAME_ACCEPTED, 0},  // units are not the rules' concern
        {u"", NAME_EMPTY_COMPONENT, 0},
        {u"\\x", NAME_EMPTY_COMPONENT, 0},
        {u"a\\", NAME_EMPTY_COMPONENT, 2},
        {u"a\\\\b", NAME_EMPTY_COMPONENT, 2},
        {u"..\\x", NAME_DOT_COMPONENT, 0},
        {u"a\\..\\..\\x", NAME_DOT_COMPONENT, 2},
        {u"a\\.", NAME_DOT_COMPONENT, 2},
        {u"C:x", NAME_RESERVED_CHARACTER, 1},
        {u"sub\\a:b", NAME_RESERVED_CHARACTER, 5},
        {u"a/b", NAME_RESERVED_CHARACTER, 1},
        {u"ok\\q?", NAME_RESERVED_CHARACTER, 4},
        {u"x\\a\u0001", NAME_CONTROL_CHARACTER, 3},
        {u"tab\there", NAME_CONTROL_CHARACTER, 3},
        {u"x.", NAME_TRAILING_DOT, 0},
        {u"sub.\\x", NAME_TRAILING_DOT, 0},
        {u"dir\\x ", NAME_TRAILING_SPACE, 4},
        {u"NUL", NAME_DEVICE, 0},
        {u"con.txt", NAME_DEVICE, 0},
        {u"sub\\Com1.log", NAME_DEVICE, 4},
        {u"lpt\u00b9", NAME_DEVICE, 0},
        {u"aux .tar.gz", NAME_DEVICE, 0},
        {u"CONOUT$", NAME_DEVICE, 0},
    };
    for (const auto &c : cases) {
        std::u16string name = c.name;
        // One byte ahead: the table's names need no alignment.
        std::string units(1, '\x7f');
        for (char16_t unit : name) {
            units.push_back(static_cast<char>(unit & 0xff));
            units.push_back(static_cast<char>(unit >> 8));
        }
        size_t where = 99;
        NameRule rule =
            table_name_rule(reinterpret_cast<const unsigned char *>(units.data()) + 1, name.size(), &where);
        EXPECT_EQ(rule, c.rule) << shown(name);
        if (rule != NAME_ACCEPTED) {
            EXPECT_EQ(where, c.where) << shown(name);
        }
    }
    // 255 units in a component, not 256.
    std::u16string long_name = u"a\\" + std::u16string(255, u'x');
    std::string units;
    for (char16_t unit : long_name + u"y")
        units += std::string{static_cast<char>(unit), '\0'};
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(units.data());
    EXPECT_EQ(table_name_rule(bytes, long_name.size()), NAME_ACCEPTED);
    size_t where = 0;
    EXPECT_EQ(table_name_rule(bytes, long_name.size() + 1, &where), NAME_LONG_COMPONENT);
    EXPECT_EQ(where, 2u);
}

// The packer's words for the launcher's verdict on a whole name.
TEST(NameProblem, NamesTheComponentAtFault)
{
    std::u16string part;
    EXPECT_EQ(name_problem(u"sub\\ok.txt", part), "");
    EXPECT_TRUE(contains(name_problem(u"sub\\con.txt\\x", part), "device name"));
    EXPECT_EQ(part, u"con.txt");
    EXPECT_TRUE(contains(name_problem(u"a\\b\\x.", part), "ends with a dot"));
    EXPECT_EQ(part, u"x.");
    EXPECT_TRUE(contains(name_problem(u"a\\\\b", part), "is empty"));
    EXPECT_EQ(part, u"");
    EXPECT_TRUE(contains(name_problem(u"ab\\c:d", part), "character :"));
    EXPECT_EQ(part, u"c:d");
}

TEST(Upcase, MapsEachUnitAsWindowsComparesNames)
{
    struct {
        char16_t from, to;
    } cases[] = {
        {u'a', u'A'},           {u'z', u'Z'},           {u'A', u'A'},
        {u'0', u'0'},           {u'_', u'_'},           {u'\u00e4', u'\u00c4'},  // a umlaut
        {u'\u00ff', u'\u0178'},                          // y diaeresis: outside Latin-1 in upper case
        {u'\u00df', u'\u00df'},                          // sharp s has no one-unit upper case
        {u'\u0101', u'\u0100'}, {u'\u0100', u'\u0100'},  // alternating block
        {u'\u01c6', u'\u01c4'},                          // dz caron
        {u'\u03c3', u'\u03a3'}, {u'\u03c2', u'\u03a3'},  // both sigmas
        {u'\u0436', u'\u0416'},                          // Cyrillic zhe
        {u'\u24d0', u'\u24b6'},                          // circled a
        {u'\uff41', u'\uff21'},                          // fullwidth a
        {0xd83d, 0xd83d},       {0xde00, 0xde00},        // surrogates stay
        {u'\u65e5', u'\u65e5'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<unsigned>(upcase_unit(c.from)), static_cast<unsigned>(c.to))
            << "unit " << std::hex << static_cast<unsigned>(c.from);
    EXPECT_EQ(upcase(to_u16("Readme.txt")), upcase(to_u16("README.TXT")));
    EXPECT_NE(upcase(to_u16("stra\xC3\x9F"
                            "e")),
              upcase(to_u16("STRASSE")));
}

// Which names a short name generated for an earlier entry could be: the
// numbered form (six units of the base, fewer for a longer number) and the
// hashed one (two units and four hex digits), with the extension's first
// three units, in any case; never for an earlier 8.3 name, which gets none.
TEST(ShortNames, ALaterNameThatAGeneratedOneCouldBe)
{
    struct {
        const char16_t *earlier, *later;
        bool could_be;
    } cases[] = {
        {u"ABCDEFGHIJ.txt", u"ABCDEF~1.TXT", true},
        {u"ABCDEFGHIJ.txt", u"abcdef~2.txt", true},
        {u"ABCDEFGHIJ.txt", u"ABCDE~10.TXT", true},
        {u"ABCDEFGHIJ.txt", u"AB12F3~1.TXT", true},  // hashed
        {u"Program Files", u"PROGRA~1", true},
        {u"ab cd.text", u"ABCD~1.TEX", true},            // the space goes, the extension is cut
        {u".gitignore", u"GITIGN~1", true},              // leading dots go
        {u"a.b.c.longname", u"ABC~1.LON", true},         // only the last dot parts
        {u"caf\u00e9-menu.txt", u"CAF_-M~1.TXT", true},  // a unit outside ASCII
        {u"a+b=c;d.txt", u"A_B_C_~1.TXT", true},         // units a short name can't hold
        {u"ABCDEFGHIJ.txt", u"ABCDEF~1.DOC", false},     // another extension
        {u"ABCDEFGHIJ.txt", u"ABCDEF~1", false},
        {u"ABCDEFGHIJ.txt", u"ABCDEX~1.TXT", false},
        {u"ABCDEFGHIJ.txt", u"ABCDE~1.TXT", false},   // a number of one digit keeps six units
        {u"ABCDEFGHIJ.txt", u"ABCDEF~0.TXT", false},  // numbers start at 1
        {u"ABCDEFGHIJ.txt", u"ABXYZQ~1.TXT", false},  // not hex
        {u"ABCDEFGHIJ.txt", u"ABCDEF~1.TXT.bak", false},
        {u"README.TXT", u"README~1.TXT", false},  // an 8.3 name gets no short name
        {u"readme.txt", u"README~1.TXT", false},
        {u"ABCDEFGHIJ.txt", u"ABCDEFGH.TXT", false},  // no "~"
    };
    for (const auto &c : cases)
        EXPECT_EQ(short_name_could_be(c.earlier, c.later), c.could_be)
            << shown(c.earlier) << " / " << shown(c.later);
}
