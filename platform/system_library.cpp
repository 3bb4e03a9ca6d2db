#include "platform/system_library.h"

#include <wchar.h>

#include "platform/bounded.h"

enum { LOADED_LIBRARIES_CAPACITY = 8, LIBRARY_NAME_CAPACITY = 32 };

// The libraries loaded so far, by the name they were asked for.
static wchar_t loaded_names[LOADED_LIBRARIES_CAPACITY][LIBRARY_NAME_CAPACITY];
static HMODULE loaded_modules[LOADED_LIBRARIES_CAPACITY];
static int loaded_count;
// Worker threads look functions up too: one lookup at a time.
static SRWLOCK loaded_lock = SRWLOCK_INIT;

// Full path in the system directory, and only the system directory for the
// library's own imports.
static HMODULE load_from_system_directory(const wchar_t *library)
{
    wchar_t path[MAX_PATH + LIBRARY_NAME_CAPACITY + 1];
    UINT length = GetSystemDirectoryW(path, MAX_PATH + 1);
    if (length == 0)
        return nullptr;
    if (length > MAX_PATH || wcslen(library) >= LIBRARY_NAME_CAPACITY) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nullptr;
    }
    append_to_buffer(path, L"\\", sizeof path / sizeof path[0]);
    append_to_buffer(path, library, sizeof path / sizeof path[0]);
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

static FARPROC look_up(const wchar_t *library, const char *name)
{
    HMODULE module = nullptr;
    for (int i = 0; i < loaded_count && module == nullptr; ++i)
        if (wcscmp(loaded_names[i], library) == 0)
            module = loaded_modules[i];
    if (module == nullptr) {
        module = load_from_system_directory(library);
        if (module == nullptr)
            return nullptr;
        // A full table only means the next lookup loads it again (the
        // system counts the references; the module stays the same).
        if (loaded_count < LOADED_LIBRARIES_CAPACITY) {
            copy_to_buffer(loaded_names[loaded_count], library, LIBRARY_NAME_CAPACITY);
            loaded_modules[loaded_count++] = module;
        }
    }
    return GetProcAddress(module, name);
}

FARPROC system_function(const wchar_t *library, const char *name)
{
    AcquireSRWLockExclusive(&loaded_lock);
    FARPROC function = look_up(library, name);
    DWORD code = GetLastError();
    ReleaseSRWLockExclusive(&loaded_lock);
    SetLastError(code);
    return function;
}
