// The listing of a directory tree that the round-trip test compares: one line
// per file, "relative/path<TAB>size<TAB>sha256\n", the path in UTF-8 with "/"
// between its parts, the hash in lower-case hex, lines sorted by the bytes of
// the path. Directories show only through the files in them.
// The same code runs inside the packed application (over its target
// directory) and in the test (over the source tree).
#pragma once
#include <windows.h>

#include <stddef.h>

// The listing of everything below root (no trailing backslash), in a buffer
// from HeapAlloc (free with HeapFree on GetProcessHeap()); *length is its
// size. A file that can't be read is listed with "unreadable" as its hash;
// null only when the listing itself can't be made (too many or too long
// names, no memory).
char *list_tree(const wchar_t *root, size_t *length);

// SHA-256 of bytes as 64 lower-case hex digits and a terminating NUL.
void sha256_hex(const void *bytes, size_t size, char hex[65]);
