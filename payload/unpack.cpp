// Placeholder until this module is written.
#include "payload/unpack.h"
#include "payload/attached_data.h"
wchar_t unpack_full_path[PATH_CAPACITY];
void open_attached_data() { open_attached_data_at(quelta_attached_data, quelta_attached_data_length); }
void open_attached_data_at(const unsigned char *, uint64_t) {}
void unpack_files(bool) {}
void close_attached_data() {}
void read_stream(void *, size_t) {}
