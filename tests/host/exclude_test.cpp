// --exclude patterns, matched directly: what *, ? and separators mean.
#include <gtest/gtest.h>

#include "exclude.h"
#include "support.h"

namespace {

bool excluded_by(const std::string &pattern_text, const std::string &name)
{
    ExcludePattern pattern;
    std::string error;
    EXPECT_TRUE(compile_exclude(pattern_text, pattern, error)) << error;
    std::u16string units = to_u16(name);
    for (char16_t &unit : units)
        if (unit == u'/')
            unit = u'\\';
    return is_excluded({pattern}, units);
}

}  // namespace

TEST(Exclude, MatchesNamesAsDocumented)
{
    struct Row {
        const char *pattern, *name;
        bool excluded;
    } rows[] = {
        {"*.pdb", "app.pdb", true},
        {"*.pdb", "lib/deep/x.pdb", true},
        {"*.pdb", "X.PDB", true},  // letter case ignored
        {"*.pdb", "app.pdb.txt", false},
        {"*.pdb", "pdb", false},
        {"*", "anything", true},
        {"*.*", "noext", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"?", "x", true},
        {"?", "xy", false},
        {"?", "\xf0\x9f\x98\x80", true},  // a surrogate pair is one character
        {"??", "\xf0\x9f\x98\x80", false},
        {"\xc3\xa9*", "\xc3\x89T\xc3\x89.txt", true},  // case beyond ASCII, as Windows compares
        {"tests", "tests", true},
        {"tests", "src/tests", true},  // a component anywhere: the directory goes
        {"tests", "tests.txt", false},
        {"docs/*.md", "docs/a.md", true},
        {"docs/*.md", "docs/sub/a.md", false},    // * never crosses a separator
        {"docs/*.md", "other/docs/a.md", false},  // a path is matched from the top
        {"docs/*", "docs/sub", true},
        {"docs\\*.md", "docs/a.md", true},  // either separator
        {"*/*", "a/b", true},
        {"*/*", "a", false},
        {"d?cs/a.md", "docs/a.md", true},
        {"d?cs", "d/cs", false},  // ? is no separator
    };
    for (const Row &row : rows)
        EXPECT_EQ(excluded_by(row.pattern, row.name), row.excluded) << row.pattern << " on " << row.name;
}

TEST(Exclude, RefusesPatternsThatCanMatchNothing)
{
    for (const char *text : {"", "/", "/abs", "dir/", "a//b", "a\\\\b", "\\x", "\xff.txt"}) {
        ExcludePattern pattern;
        std::string error;
        EXPECT_FALSE(compile_exclude(text, pattern, error)) << text;
        EXPECT_TRUE(contains(error, "invalid --exclude")) << error;
    }
}
