#include "names.h"

#include <stdio.h>

#include <algorithm>

#include "payload/name_rules.h"
#include "utf16.h"

namespace {
struct UpcaseRow {
    char16_t first, last;
    unsigned char step;
    int delta;
};
const UpcaseRow upcase_rows[] = {
#include "upcase_table.inc"
};
}  // namespace

char16_t upcase_unit(char16_t unit)
{
    if (unit < 0x61)
        return unit;
    size_t low = 0, high = sizeof upcase_rows / sizeof upcase_rows[0];
    while (low < high) {
        size_t mid = (low + high) / 2;
        const UpcaseRow &row = upcase_rows[mid];
        if (unit < row.first) {
            high = mid;
        } else if (unit > row.last) {
            low = mid + 1;
        } else {
            if ((unit - row.first) % row.step != 0)
                return unit;
            return static_cast<char16_t>(unit + row.delta);
        }
    }
    return unit;
}

std::u16string upcase(const std::u16string &text)
{
    std::u16string out = text;
    for (char16_t &unit : out)
        unit = upcase_unit(unit);
    return out;
}

// The units as the file table stores them (UTF-16LE), for the shared rules.
static std::string table_units(const std::u16string &text)
{
    std::string out;
    append_utf16le(out, text);
    return out;
}

// The verdict comes from the rules the launcher applies to the table; the
// words are for the user.
std::string component_problem(const std::u16string &component)
{
    std::string units = table_units(component);
    size_t at = 0;
    NameRule rule =
        component_name_rule(reinterpret_cast<const unsigned char *>(units.data()), component.size(), &at);
    char text[96];
    switch (rule) {
    case NAME_ACCEPTED:
        return "";
    case NAME_EMPTY_COMPONENT:
        return "is empty";
    case NAME_DOT_COMPONENT:
        return "is \".\" or \"..\"";
    case NAME_LONG_COMPONENT:
        return "is " + std::to_string(component.size()) + " UTF-16 code units long; Windows allows at most " +
               std::to_string(NAME_COMPONENT_LIMIT) + " in one name";
    case NAME_CONTROL_CHARACTER:
        snprintf(text, sizeof text, "holds the control character 0x%02x", static_cast<unsigned>(component[at]));
        return text;
    case NAME_RESERVED_CHARACTER:
        return std::string("holds the character ") + static_cast<char>(component[at]) +
               ", which Windows does not allow in names";
    case NAME_TRAILING_DOT:
        return "ends with a dot, which Windows removes";
    case NAME_TRAILING_SPACE:
        return "ends with a space, which Windows removes";
    case NAME_DEVICE:
        return "is a device name on Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, "
               "also with an extension)";
    }
    return "breaks a rule for names";
}

std::string name_problem(const std::u16string &name, std::u16string &component)
{
    std::string units = table_units(name);
    size_t at = 0;
    NameRule rule = table_name_rule(reinterpret_cast<const unsigned char *>(units.data()), name.size(), &at);
    if (rule == NAME_ACCEPTED)
        return "";
    // The component holding unit at starts after the last backslash before it.
    size_t start = at == 0 ? std::u16string::npos : name.rfind(u'\\', at - 1);
    start = start == std::u16string::npos ? 0 : start + 1;
    component = name.substr(start, name.find(u'\\', start) - start);
    if (rule == NAME_EMPTY_COMPONENT)
        return "is empty (a backslash at the name's start or end, or two in a row)";
    return component_problem(component);
}

namespace {
// Units a short name holds as they are (besides letters and digits).
bool short_name_unit(char16_t unit)
{
    if ((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'))
        return true;
    for (char16_t c : std::u16string(u"!#$%&'()-@^_`{}~"))
        if (unit == c)
            return true;
    return false;
}

char16_t ascii_upper(char16_t unit)
{
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

// A unit of a generated short name against the unit of the long name it
// came from: the same letter in upper case; a unit a short name can't hold
// becomes "_" (or, outside ASCII, a character of the OEM code page).
bool generated_from(char16_t generated, char16_t source)
{
    if (source >= 0x80)
        return true;
    return short_name_unit(source) ? ascii_upper(source) == ascii_upper(generated) : generated == u'_';
}

bool generated_from(const std::u16string &generated, const std::u16string &source)
{
    if (generated.size() != source.size())
        return false;
    for (size_t i = 0; i < source.size(); ++i)
        if (!generated_from(generated[i], source[i]))
            return false;
    return true;
}

// An 8.3 name needs no generated one: one to eight units, optionally a dot
// and one to three more, each a unit a short name holds.
bool is_short_name(const std::u16string &name)
{
    size_t dot = name.find(u'.');
    std::u16string base = name.substr(0, dot);
    std::u16string extension = dot == std::u16string::npos ? u"" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        (dot != std::u16string::npos && extension.empty()))
        return false;
    for (char16_t unit : base + extension)
        if (!short_name_unit(unit))
            return false;
    return true;
}

// The base and extension a short name is generated from: leading dots go,
// the last dot parts them, spaces and the other dots go.
void short_name_parts(const std::u16string &name, std::u16string &base, std::u16string &extension)
{
    size_t start = name.find_first_not_of(u'.');
    std::u16string rest = start == std::u16string::npos ? u"" : name.substr(start);
    size_t dot = rest.rfind(u'.');
    base.clear();
    extension.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == u' ' || rest[i] == u'.')
            continue;
        (dot != std::u16string::npos && i > dot ? extension : base) += rest[i];
    }
    if (extension.size() > 3)
        extension.resize(3);
}

bool is_hex(char16_t unit)
{
    unit = ascii_upper(unit);
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F');
}
}  // namespace

bool short_name_could_be(const std::u16string &earlier, const std::u16string &later)
{
    if (is_short_name(earlier) || !is_short_name(later))
        return false;
    // later as PREFIX~NUMBER[.EXT]
    size_t dot = later.find(u'.');
    std::u16string later_base = later.substr(0, dot);
    std::u16string later_extension = dot == std::u16string::npos ? u"" : later.substr(dot + 1);
    size_t tilde = later_base.rfind(u'~');
    if (tilde == std::u16string::npos || tilde == 0 || tilde + 1 == later_base.size() ||
        later_base[tilde + 1] == u'0')
        return false;
    for (size_t i = tilde + 1; i < later_base.size(); ++i)
        if (later_base[i] < u'0' || later_base[i] > u'9')
            return false;
    std::u16string prefix = later_base.substr(0, tilde);
    size_t digits = later_base.size() - tilde - 1;

    std::u16string base, extension;
    short_name_parts(earlier, base, extension);
    if (base.empty() || !generated_from(later_extension, extension))
        return false;
    // The numbered form: as much of the base as leaves room for the number.
    size_t kept = std::min<size_t>({base.size(), 6, 7 - digits});
    if (prefix.size() == kept && generated_from(prefix, base.substr(0, kept)))
        return true;
    // The hashed form: two units of the base and four hex digits.
    return base.size() >= 2 && prefix.size() == 6 && generated_from(prefix.substr(0, 2), base.substr(0, 2)) &&
           is_hex(prefix[2]) && is_hex(prefix[3]) && is_hex(prefix[4]) && is_hex(prefix[5]);
}
