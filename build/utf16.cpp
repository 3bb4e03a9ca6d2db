/*
 * Decodes UTF-8 strictly and encodes the result as UTF-16, one character at a time. The lead byte
 * gives the number of continuation bytes, and the finished value is checked before any unit is
 * written. On failure out keeps the units decoded before the bad sequence, so the result must be
 * looked at first.
 */
#include "utf16.h"

bool utf8_to_utf16(const std::string &text, std::u16string &out)
{
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        unsigned long point;
        int extra;
        if (lead < 0x80) {
            point = lead;
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            point = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            point = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            point = lead & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The lead byte is among those left, so a two-byte character needs more than one.
        if (text.size() - i <= static_cast<size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        static const unsigned long smallest[4] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        if (point >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
        i += extra + 1;
    }
    return true;
}

void append_utf16le(std::string &out, const std::u16string &units)
{
    // Split by value, so the byte order does not depend on the host: 0x04B0 becomes B0 04.
    for (char16_t unit : units) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>(unit >> 8));
    }
}
