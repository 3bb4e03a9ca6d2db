// UTF-8 text (as the host gives names and settings) to UTF-16 code units,
// and those units as the little-endian bytes that the formats store.
#pragma once
#include <string>

// False for text that is not valid UTF-8.
bool utf8_to_utf16(const std::string &text, std::u16string &out);

// Appends the units to out as UTF-16LE bytes, without a terminator.
void append_utf16le(std::string &out, const std::u16string &units);
