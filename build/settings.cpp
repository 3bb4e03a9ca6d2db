/*
 * Reads a version of exactly four dot-separated numbers from 0 to 65535, so 1.2.3 is refused.
 */
#include "settings.h"

bool parse_version(const std::string &text, unsigned parts[4])
{
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        size_t start = at;
        unsigned long value = 0;
        // Stopping at five digits keeps value under 100000, so it can't overflow; the check for a
        // further digit below refuses longer numbers, 000001 included.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
            value = value * 10 + static_cast<unsigned long>(text[at] - '0');
            ++at;
        }
        if (at == start || value > 65535)
            return false;
        if (at < text.size() && text[at] >= '0' && text[at] <= '9')
            return false;
        parts[i] = static_cast<unsigned>(value);
    }
    return at == text.size();
}
