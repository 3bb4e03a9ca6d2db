// What the summary after packing says about the files: which made the
// executable big.
#pragma once
#include <string>
#include <vector>

#include "tree.h"

struct SizedName {
    std::string shown;  // relative path as spelled, as in messages
    unsigned long long size = 0;
};

// The count largest entries, largest first; equal sizes in table order.
std::vector<SizedName> largest_entries(const std::vector<PackEntry> &entries, size_t count);

// "largest: 'a.dll' 23.7 MiB (81.2%), ..." with each file's share of
// content_size; "" when there is nothing to tell (no bytes at all).
std::string largest_files_text(const std::vector<SizedName> &largest, unsigned long long content_size);
