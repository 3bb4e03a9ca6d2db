// The entry function and the choice of role.
#pragma once
#include <windows.h>

int launcher_main();
bool detect_child_role();

// How detect_child_role reads a process's executable path from its module
// list (K32GetModuleFileNameExW); tests replace it to make that read fail.
typedef DWORD(WINAPI *module_path_function)(HANDLE, HMODULE, LPWSTR, DWORD);
extern module_path_function parent_module_path_call;

// How detect_child_role tells whether this process descends from the one
// its environment names: descends_from_process, replaceable so that tests
// can check the other rules with a live process that did not start them.
typedef bool (*ancestry_function)(DWORD);
extern ancestry_function parent_ancestry_call;
