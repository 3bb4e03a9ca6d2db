// SHA-256 by the system's own provider (bcrypt), as 64 lower-case hex
// digits. Shared by the report application, which lists its target
// directory with it, and the tests, which list a source tree with it: one
// listing, and no hash code of the tests' own to trust.
#pragma once
#include <windows.h>
#include <bcrypt.h>

struct Sha256 {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
    bool ok;
};

inline void sha256_start(Sha256 &s)
{
    s.algorithm = nullptr;
    s.hash = nullptr;
    s.ok = BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
           BCryptCreateHash(s.algorithm, &s.hash, nullptr, 0, nullptr, 0, 0) == 0;
}

inline void sha256_add(Sha256 &s, const void *bytes, size_t size)
{
    const unsigned char *at = static_cast<const unsigned char *>(bytes);
    while (s.ok && size > 0) {
        ULONG take = size > 0x1000000 ? 0x1000000 : static_cast<ULONG>(size);
        s.ok = BCryptHashData(s.hash, const_cast<unsigned char *>(at), take, 0) == 0;
        at += take;
        size -= take;
    }
}

// hex gets the digits and a NUL (empty when anything failed); the handles
// are closed either way.
inline bool sha256_finish(Sha256 &s, char hex[65])
{
    unsigned char digest[32];
    bool ok = s.ok && BCryptFinishHash(s.hash, digest, sizeof digest, 0) == 0;
    if (s.hash != nullptr)
        BCryptDestroyHash(s.hash);
    if (s.algorithm != nullptr)
        BCryptCloseAlgorithmProvider(s.algorithm, 0);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; ok && i < 32; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[ok ? 64 : 0] = '\0';
    return ok;
}

inline bool sha256_hex(const void *bytes, size_t size, char hex[65])
{
    Sha256 s;
    sha256_start(s);
    sha256_add(s, bytes, size);
    return sha256_finish(s, hex);
}

// The digest of a file read to its end; *size gets the bytes read. False
// when the file can't be opened or read.
inline bool sha256_file(const wchar_t *path, unsigned long long *size, char hex[65])
{
    static unsigned char buffer[65536];
    *size = 0;
    hex[0] = '\0';
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    Sha256 s;
    sha256_start(s);
    DWORD got = 0;
    bool read = true;
    while ((read = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
        sha256_add(s, buffer, got);
        *size += got;
    }
    CloseHandle(file);
    return sha256_finish(s, hex) && read;
}
