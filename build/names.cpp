#include "names.h"

#include <stdio.h>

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
