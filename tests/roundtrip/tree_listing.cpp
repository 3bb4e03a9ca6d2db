#include "tree_listing.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Plain C over fixed tables: this file is also linked into the test
// application's DLL, which has only the C runtime.

namespace {
struct Sha256 {
    uint32_t h[8];
    unsigned char block[64];
    size_t used;
    uint64_t total;
};

const uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

void sha_block(Sha256 &s, const unsigned char *p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
    s.h[5] += f;
    s.h[6] += g;
    s.h[7] += h;
}

void sha_start(Sha256 &s)
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s.h, initial, sizeof initial);
    s.used = 0;
    s.total = 0;
}

void sha_add(Sha256 &s, const unsigned char *p, size_t n)
{
    s.total += n;
    while (n > 0) {
        size_t take = 64 - s.used < n ? 64 - s.used : n;
        memcpy(s.block + s.used, p, take);
        s.used += take;
        p += take;
        n -= take;
        if (s.used == 64) {
            sha_block(s, s.block);
            s.used = 0;
        }
    }
}

void sha_finish(Sha256 &s, char hex[65])
{
    uint64_t bits = s.total * 8;
    unsigned char pad[72] = {0x80};
    size_t pad_length = (s.used < 56 ? 56 : 120) - s.used;
    for (int i = 0; i < 8; ++i)
        pad[pad_length + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha_add(s, pad, pad_length + 8);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 64; ++i)
        hex[i] = digits[(s.h[i / 8] >> (28 - 4 * (i % 8))) & 0xf];
    hex[64] = '\0';
}

// Entries found by the walk, before sorting.
const int max_files = 1024;
const int max_path_bytes = 1024;
struct Entry {
    char path[max_path_bytes];  // UTF-8, "/" separated
    unsigned long long size;
    char hash[65];
};
Entry *entries = nullptr;
int entry_count = 0;
bool walk_failed = false;

void hash_file(const wchar_t *path, Entry &entry)
{
    static unsigned char buffer[65536];
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        strcpy(entry.hash, "unreadable");
        return;
    }
    Sha256 s;
    sha_start(s);
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0)
        sha_add(s, buffer, got);
    CloseHandle(file);
    if (ok)
        sha_finish(s, entry.hash);
    else
        strcpy(entry.hash, "unreadable");
}

// out = first, separator (unless empty), second; false when it doesn't fit.
bool join(wchar_t *out, size_t capacity, const wchar_t *first, const wchar_t *separator, const wchar_t *second)
{
    size_t a = wcslen(first), b = wcslen(separator), c = wcslen(second);
    if (a + b + c >= capacity)
        return false;
    memcpy(out, first, a * sizeof(wchar_t));
    memcpy(out + a, separator, b * sizeof(wchar_t));
    memcpy(out + a + b, second, (c + 1) * sizeof(wchar_t));
    return true;
}

// directory: full path; relative: the same below the root, "" at the root.
void walk(const wchar_t *directory, const wchar_t *relative)
{
    wchar_t pattern[4096];
    if (!join(pattern, 4096, directory, L"\\", L"*")) {
        walk_failed = true;
        return;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        walk_failed = true;
        return;
    }
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
            continue;
        wchar_t full[4096], below[4096];
        if (!join(full, 4096, directory, L"\\", data.cFileName) ||
            !join(below, 4096, relative, relative[0] ? L"/" : L"", data.cFileName)) {
            walk_failed = true;
            break;
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            walk(full, below);
            continue;
        }
        if (entry_count == max_files) {
            walk_failed = true;
            break;
        }
        Entry &entry = entries[entry_count++];
        if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, below, -1, entry.path, max_path_bytes, nullptr,
                                nullptr) == 0) {
            walk_failed = true;
            break;
        }
        entry.size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        hash_file(full, entry);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

size_t put_text(char *text, size_t at, const char *part)
{
    size_t n = strlen(part);
    memcpy(text + at, part, n);
    return at + n;
}

size_t put_line(char *text, size_t at, const Entry &entry)
{
    char digits[21];
    int n = 20;
    digits[n] = '\0';
    unsigned long long size = entry.size;
    do {
        digits[--n] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size > 0);
    at = put_text(text, at, entry.path);
    at = put_text(text, at, "\t");
    at = put_text(text, at, digits + n);
    at = put_text(text, at, "\t");
    at = put_text(text, at, entry.hash);
    return put_text(text, at, "\n");
}

int by_path(const void *a, const void *b)
{
    return strcmp(static_cast<const Entry *>(a)->path, static_cast<const Entry *>(b)->path);
}
}  // namespace

void sha256_hex(const void *bytes, size_t size, char hex[65])
{
    Sha256 s;
    sha_start(s);
    sha_add(s, static_cast<const unsigned char *>(bytes), size);
    sha_finish(s, hex);
}

char *list_tree(const wchar_t *root, size_t *length)
{
    HANDLE heap = GetProcessHeap();
    entries = static_cast<Entry *>(HeapAlloc(heap, 0, sizeof(Entry) * max_files));
    if (entries == nullptr)
        return nullptr;
    entry_count = 0;
    walk_failed = false;
    walk(root, L"");
    char *text = nullptr;
    if (!walk_failed) {
        qsort(entries, entry_count, sizeof(Entry), by_path);
        // A line is at most: the path, two tabs, 20 digits, the hash, a line feed.
        text = static_cast<char *>(HeapAlloc(heap, 0, static_cast<size_t>(entry_count) * (max_path_bytes + 87) + 1));
    }
    if (text != nullptr) {
        size_t at = 0;
        for (int i = 0; i < entry_count; ++i)
            at = put_line(text, at, entries[i]);
        *length = at;
    }
    HeapFree(heap, 0, entries);
    entries = nullptr;
    return text;
}
