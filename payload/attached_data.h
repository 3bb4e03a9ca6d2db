// The attached data: a header (table size, compressed size), the file table,
// one Zstandard frame, padding and a size trailer. The packer's generated
// object places it in read-only data, 16-byte aligned, and defines these.
#pragma once
#include <stdint.h>

extern "C" const unsigned char *const quelta_attached_data;
extern "C" const uint64_t quelta_attached_data_length;

enum {
  ATTACHED_HEADER_SIZE = 16,
  ENTRY_FIXED_SIZE = 12,      // flags (4) and size (8), before the name
  ENTRY_NAME_LIMIT = 4096,    // code units inspected for a terminator
  ENTRY_HAS_EXTRA = 2,
  ENTRY_IS_LAST = 4,
  ENTRY_FLAGS_MAX = 7,
};
