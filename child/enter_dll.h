// The child's hand-over to the application DLL.
#pragma once

typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *dll_path);

int enter_application_dll();
