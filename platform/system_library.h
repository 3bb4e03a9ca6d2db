// Functions of system DLLs that the launcher looks up at run time instead of
// importing them: the image then imports only KERNEL32 and the C runtime,
// a DLL that a run does not need is never loaded, and every such DLL comes
// from the system directory, never from a folder that others can write.
#pragma once
#include <windows.h>

// The export name of the system DLL library (a bare file name such as
// L"shell32.dll"), loaded from the system directory on first use and kept
// for the life of the process. Null with the last error set when the
// library or the export can't be had. Safe to call from any thread.
FARPROC system_function(const wchar_t *library, const char *name);

// system_function as the function type F that the caller declares for it.
template <typename F> inline F system_call(const wchar_t *library, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(system_function(library, name)));
}
