// The application DLL could not be loaded: the system's reason, and for a
// missing module which DLL it is and who imports it.
#pragma once
#include <windows.h>

[[noreturn]] void fail_load_dll(DWORD code);
