// The entry function and the choice of role.
#pragma once
#include <windows.h>

int launcher_main();
bool detect_child_role();

// How detect_child_role reads a process's executable path from its module
// list (K32GetModuleFileNameExW); tests replace it to make that read fail.
typedef DWORD(WINAPI *module_path_function)(HANDLE, HMODULE, LPWSTR, DWORD);
extern module_path_function parent_module_path_call;
