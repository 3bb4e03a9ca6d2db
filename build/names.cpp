#include "names.h"

#include <stdio.h>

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

static char16_t ascii_upper(char16_t unit)
{
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

// Whether Windows takes component for a device: the part before the first
// dot, without trailing spaces, compared without regard to ASCII case.
static bool is_device_name(const std::u16string &component)
{
    std::u16string base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    for (char16_t &unit : base)
        unit = ascii_upper(unit);
    for (const char16_t *name : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        if (base == name)
            return true;
    if (base.size() != 4 || (base.compare(0, 3, u"COM") != 0 && base.compare(0, 3, u"LPT") != 0))
        return false;
    char16_t digit = base[3];
    return (digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

std::string component_problem(const std::u16string &component)
{
    if (component.empty())
        return "is empty";
    if (component == u"." || component == u"..")
        return "is \".\" or \"..\"";
    if (component.size() > max_component_units)
        return "is " + std::to_string(component.size()) + " UTF-16 code units long; Windows allows at most " +
               std::to_string(max_component_units) + " in one name";
    for (char16_t unit : component) {
        if (unit < 0x20) {
            char text[80];
            snprintf(text, sizeof text, "holds the control character 0x%02x", static_cast<unsigned>(unit));
            return text;
        }
        for (const char *reserved = "<>:\"/\\|?*"; *reserved != '\0'; ++reserved)
            if (unit == static_cast<char16_t>(*reserved))
                return std::string("holds the character ") + *reserved + ", which Windows does not allow in names";
    }
    if (component.back() == u'.')
        return "ends with a dot, which Windows removes";
    if (component.back() == u' ')
        return "ends with a space, which Windows removes";
    if (is_device_name(component))
        return "is a device name on Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, "
               "also with an extension)";
    return "";
}
