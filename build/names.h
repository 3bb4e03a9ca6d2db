// Names of packed files as Windows will see them: which path components it
// accepts, and when two names are the same name to it.
#pragma once
#include <string>

// Longest relative name the file table carries, in UTF-16 code units.
constexpr size_t max_name_units = 4095;

// The upper-case form of one UTF-16 code unit, as Windows compares names
// without regard to case (each unit on its own; surrogates unchanged).
char16_t upcase_unit(char16_t unit);
std::u16string upcase(const std::u16string &text);

// Why component can't be a Windows file or directory name, or "" when it can,
// by the rules the launcher applies to the file table (payload/name_rules.h):
// "." and "..", more than 255 units, control characters, any of <>:"/\|?*,
// a trailing dot or space, and the reserved device names (CON, PRN, AUX,
// NUL, COM0-COM9, LPT0-LPT9, COM and LPT with a superscript 1-3, CONIN$,
// CONOUT$), in any case and also with an extension ("nul.txt"), because
// Windows opens the device instead of a file.
std::string component_problem(const std::u16string &component);

// The same for a whole name of the file table (components joined by
// backslashes): what is wrong with the first component at fault, which
// component receives; "" for a name the launcher takes.
std::string name_problem(const std::u16string &name, std::u16string &component);

// Short (8.3) names. Where a volume keeps them, Windows gives a file or
// directory whose name is not an 8.3 name a second, generated one: up to six
// units of its base, "~", a number and up to three units of its extension
// ("ABCDEFGHIJ.txt" becomes "ABCDEF~1.TXT"; after a few collisions two
// units, four hex digits, "~" and a number). A name of that form made later
// in the same directory opens the earlier file instead of making its own.
// The launcher creates a directory's entries in table order, so the packer
// refuses such a later name; the launcher need not check.
//
// Whether a short name Windows may generate for earlier (one component)
// could be later, compared without regard to case.
bool short_name_could_be(const std::u16string &earlier, const std::u16string &later);
