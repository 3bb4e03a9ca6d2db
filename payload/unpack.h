// Unpacking the attached data into the target directory.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "launcher/state.h"

enum { DECODER_OUTPUT_SIZE = 131072, WRITE_CHUNK_SIZE = 32768 };

// Full path of the entry being unpacked; quoted by the open-failure message.
extern wchar_t unpack_full_path[PATH_CAPACITY];

void open_attached_data();
// The same on any attached data of length L (tests use it directly).
void open_attached_data_at(const unsigned char *data, uint64_t length);
// Child: returns after the first entry, with the application DLL path set.
void unpack_files(bool child);
void close_attached_data();
void read_stream(void *destination, size_t count);
