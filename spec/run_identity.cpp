// Placeholder until this module is written.
#include "spec/run_identity.h"
size_t pid_text(wchar_t *, size_t) { return 0; }
size_t time_text(wchar_t *, size_t) { return 0; }
size_t time_us_text(wchar_t *, size_t) { return 0; }
size_t random_text(wchar_t *, size_t) { return 0; }
void make_random_bytes(uint8_t *) {}
void random_bytes_from_seed(uint32_t, uint8_t *) {}
void encode_base64url(const uint8_t *, wchar_t *text) { text[0] = 0; }
long time_us_from_filetime(int64_t) { return 0; }
