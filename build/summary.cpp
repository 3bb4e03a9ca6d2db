/*
 * Picks the biggest packed files and words them as one line with sizes and shares. largest_entries
 * ranks the entries and copies out just the name and size of the winners; largest_files_text
 * formats that list in the order it is given.
 */
#include "summary.h"

#include <stdio.h>

#include <algorithm>
#include <numeric>

std::vector<SizedName> largest_entries(const std::vector<PackEntry> &entries, size_t count)
{
    // Sorts indices, so no entry is moved or copied. The index also breaks ties, since
    // partial_sort does not keep equal elements in order: sizes 5, 9, 9, 1 with a count of 2 give
    // entries 1 and 2.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    count = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + count, order.end(), [&](size_t a, size_t b) {
        return entries[a].size != entries[b].size ? entries[a].size > entries[b].size : a < b;
    });
    std::vector<SizedName> largest;
    for (size_t i = 0; i < count; ++i)
        largest.push_back({entries[order[i]].shown, entries[order[i]].size});
    return largest;
}

// A size in bytes, or in KiB, MiB or GiB with one decimal.
static std::string size_text(unsigned long long size)
{
    static const char *const units[] = {"KiB", "MiB", "GiB"};
    char text[48];
    if (size < 1024) {
        snprintf(text, sizeof text, "%llu %s", size, size == 1 ? "byte" : "bytes");
        return text;
    }
    double value = size / 1024.0;
    // Stops at GiB, the last unit: 1536 bytes give "1.5 KiB", 2048 GiB stay "2048.0 GiB".
    int unit = 0;
    for (; unit < 2 && value >= 1024; ++unit)
        value /= 1024;
    snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string largest_files_text(const std::vector<SizedName> &largest, unsigned long long content_size)
{
    if (largest.empty() || content_size == 0)
        return std::string();
    std::string text = "largest: ";
    for (size_t i = 0; i < largest.size(); ++i) {
        char share[32];
        snprintf(share, sizeof share, " (%.1f%%)", 100.0 * largest[i].size / content_size);
        text += (i > 0 ? ", '" : "'") + largest[i].shown + "' " + size_text(largest[i].size) + share;
    }
    return text;
}
