// The rules for names of the file table, shared by the packer (which
// refuses such files with a message of its own) and the launcher (which
// refuses such a table before it makes anything for the entry). A name is
// a path relative to the target directory, components joined by single
// backslashes; each component must be one that Windows stores as a file or
// directory of that very name inside the directory it is in.
// Names are read as the table stores them: UTF-16LE code units, two bytes
// each, in place. No allocation, no system call.
#pragma once
#include <stddef.h>

enum NameRule {
    NAME_ACCEPTED = 0,
    NAME_EMPTY_COMPONENT,     // empty name, leading, trailing or doubled backslash
    NAME_DOT_COMPONENT,       // "." or ".."
    NAME_LONG_COMPONENT,      // more than NAME_COMPONENT_LIMIT units
    NAME_CONTROL_CHARACTER,   // a unit below 0x20
    NAME_RESERVED_CHARACTER,  // any of < > : " / | ? * (and \ inside a component)
    NAME_TRAILING_DOT,        // Windows drops it
    NAME_TRAILING_SPACE,      // Windows drops it
    NAME_DEVICE,              // CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a
                              // superscript 1-3, CONIN$, CONOUT$; any case, any extension
};

// Longest component Windows file systems store, in code units.
enum { NAME_COMPONENT_LIMIT = 255 };

// The first rule that the whole name of count units breaks, component by
// component from the left, or NAME_ACCEPTED. where (if given) receives the
// index of the unit at fault for a character rule, otherwise the index of
// the first unit of the component at fault.
NameRule table_name_rule(const unsigned char *units, size_t count, size_t *where = nullptr);
// The same for one component (a backslash in it is a reserved character).
NameRule component_name_rule(const unsigned char *units, size_t count, size_t *where = nullptr);
