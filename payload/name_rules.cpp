/*
 * Checks a table name from the left: table_name_rule cuts it at each backslash and hands the
 * pieces to component_name_rule, and the first broken rule ends the walk. The order of the tests
 * there decides what is reported for a piece that breaks several. Unit i is read from bytes 2*i
 * and 2*i+1, so the units need no alignment.
 */
#include "payload/name_rules.h"

#include "payload/format.h"

static bool is_reserved_character(unsigned unit)
{
    switch (unit) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

static unsigned ascii_upper(unsigned unit)
{
    return unit >= 'a' && unit <= 'z' ? unit - 32 : unit;
}

// Whether the base of a component (the units before its first dot, without
// trailing spaces) is device, compared without regard to ASCII case.
static bool base_is(const unsigned char *units, size_t base, const char *device)
{
    size_t i = 0;
    // Comparing i with base before the read keeps a short base from being overrun. The final
    // comparison refuses a longer one, so CONSOLE is not CON.
    for (; device[i] != '\0'; ++i)
        if (i == base || ascii_upper(read_u16(units + 2 * i)) != static_cast<unsigned char>(device[i]))
            return false;
    return i == base;
}

// Windows opens the device for such a name in any directory: the part
// before the first dot, without trailing spaces, in any case.
static bool is_device_name(const unsigned char *units, size_t count)
{
    size_t base = 0;
    while (base < count && read_u16(units + 2 * base) != '.')
        ++base;
    // For "nul .txt" base is 4 at the dot and 3 without the space, which matches NUL.
    while (base > 0 && read_u16(units + 2 * (base - 1)) == ' ')
        --base;
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices)
        if (base_is(units, base, device))
            return true;
    // Passing 3 compares just the prefix and leaves the fourth unit to the test below. COM10 has
    // base 5 and is no device.
    if (base != 4 || !(base_is(units, 3, "COM") || base_is(units, 3, "LPT")))
        return false;
    unsigned digit = read_u16(units + 6);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

NameRule component_name_rule(const unsigned char *units, size_t count, size_t *where)
{
    if (where != nullptr)
        *where = 0;
    if (count == 0)
        return NAME_EMPTY_COMPONENT;
    // Comes before the trailing dot test, which would otherwise claim both names; "..." still ends
    // up there.
    if (read_u16(units + 2 * 0) == '.' && (count == 1 || (count == 2 && read_u16(units + 2 * 1) == '.')))
        return NAME_DOT_COMPONENT;
    if (count > NAME_COMPONENT_LIMIT)
        return NAME_LONG_COMPONENT;
    for (size_t i = 0; i < count; ++i) {
        unsigned unit = read_u16(units + 2 * i);
        if (unit < 0x20 || is_reserved_character(unit)) {
            if (where != nullptr)
                *where = i;
            return unit < 0x20 ? NAME_CONTROL_CHARACTER : NAME_RESERVED_CHARACTER;
        }
    }
    unsigned last = read_u16(units + 2 * (count - 1));
    if (last == '.')
        return NAME_TRAILING_DOT;
    if (last == ' ')
        return NAME_TRAILING_SPACE;
    if (is_device_name(units, count))
        return NAME_DEVICE;
    return NAME_ACCEPTED;
}

NameRule table_name_rule(const unsigned char *units, size_t count, size_t *where)
{
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < count && read_u16(units + 2 * end) != '\\')
            ++end;
        size_t at = 0;
        NameRule rule = component_name_rule(units + 2 * start, end - start, &at);
        if (rule != NAME_ACCEPTED) {
            if (where != nullptr)
                *where = start + at;
            return rule;
        }
        if (end == count)
            return NAME_ACCEPTED;
        // After a final backslash start equals count, so the next round finds an empty component:
        // "a\" is refused with where 2.
        start = end + 1;
    }
}
