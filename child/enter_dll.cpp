#include "child/enter_dll.h"

#include <windows.h>

#include "child/load_failure.h"
#include "platform/fail.h"
#include "platform/run_state.h"

int enter_application_dll()
{
    // The DLL's imports are found in its own directory, the target
    // directory and the system directory, never through PATH or the
    // current directory.
    AddDllDirectory(target_directory);
    HMODULE module = LoadLibraryExW(application_dll_path, nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                        LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        fail_load_dll(last_system_error());
    // Exact name only: a decorated or differently cased export is not it.
    FARPROC entry = GetProcAddress(module, "run_code");
    if (entry == nullptr)
        fail_with_message("Error, DLL entry point not found.");
    run_code_function run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void *>(entry));
    return run_code(saved_argc, saved_argv, application_dll_path);
}
