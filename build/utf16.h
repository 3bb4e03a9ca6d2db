// UTF-8 text (as the host gives names and settings) to UTF-16 code units.
#pragma once
#include <string>

// False for text that is not valid UTF-8.
bool utf8_to_utf16(const std::string &text, std::u16string &out);
