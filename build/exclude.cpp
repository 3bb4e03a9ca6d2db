/*
 * Matches file table names against glob patterns by walking UTF-16 units. compile_exclude must run
 * first: it turns slashes into backslashes and folds the pattern to upper case, and is_excluded
 * folds the name the same way, so glob_matches can compare units directly.
 */
#include "exclude.h"

#include "names.h"
#include "utf16.h"

namespace {
bool is_separator(char16_t unit)
{
    return unit == u'\\';
}

// One character of text from at on: a surrogate pair is one.
size_t character_length(const std::u16string &text, size_t at)
{
    // An unpaired surrogate counts as one character, so the walk moves on over malformed text too.
    bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00 &&
                text[at + 1] <= 0xDFFF;
    return pair ? 2 : 1;
}
}  // namespace

bool glob_matches(const std::u16string &pattern, const std::u16string &text)
{
    // Iterative matching with one backtrack point: the last *, which may
    // grow by one character at a time, never over a separator.
    size_t p = 0, t = 0, star = std::u16string::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == u'?' && !is_separator(text[t])) {
            ++p;
            t += character_length(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::u16string::npos && !is_separator(text[star_text])) {
            // A mismatch after a star hands it one more character and retries: *.PDB on A.B.PDB
            // tries the dot at 1, fails at B, and succeeds once the star holds A.B.
            star_text += character_length(text, star_text);
            p = star + 1;
            t = star_text;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so A* accepts A.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool compile_exclude(const std::string &text, ExcludePattern &pattern, std::string &error)
{
    std::u16string units;
    if (!utf8_to_utf16(text, units)) {
        error = "invalid --exclude pattern: it is not valid UTF-8";
        return false;
    }
    for (char16_t &unit : units)
        if (unit == u'/')
            unit = u'\\';
    if (units.empty() || is_separator(units.front()) || is_separator(units.back()) ||
        units.find(u"\\\\") != std::u16string::npos) {
        error = "invalid --exclude '" + text +
                "': it must be a name or a relative path, without a leading, trailing or doubled separator";
        return false;
    }
    pattern.units = upcase(units);
    pattern.anywhere = units.find(u'\\') == std::u16string::npos;
    return true;
}

bool is_excluded(const std::vector<ExcludePattern> &patterns, const std::u16string &name)
{
    if (patterns.empty())
        return false;
    std::u16string upper = upcase(name);
    size_t slash = upper.rfind(u'\\');
    std::u16string last = slash == std::u16string::npos ? upper : upper.substr(slash + 1);
    // For the name tests\a.txt the pattern tests is compared with a.txt and doesn't match: this
    // call finds the directory only when given its own name.
    for (const ExcludePattern &pattern : patterns)
        if (glob_matches(pattern.units, pattern.anywhere ? last : upper))
            return true;
    return false;
}
