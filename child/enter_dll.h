// The child's hand-over to the application DLL.
#pragma once

// The application DLL's export "run_code": the child's argument count and
// vector and the DLL path as it was loaded; its result is the exit code.
typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *dll_path);

// Loads the application DLL from the target directory and returns what its
// run_code returns. Ends the process when the DLL or the export is missing.
int enter_application_dll();
