/*
 * Defines the state that the run's subsystems share and closes the handles kept in it, marking
 * each as gone so that a repeated call closes nothing twice.
 */
#include "platform/run_state.h"

volatile bool parent_role = false;
int saved_argc = 0;
wchar_t **saved_argv = nullptr;
wchar_t target_directory[PATH_CAPACITY];
HANDLE target_directory_handle = INVALID_HANDLE_VALUE;
HANDLE target_parent_handle = INVALID_HANDLE_VALUE;
HANDLE target_handle_for_child = INVALID_HANDLE_VALUE;
volatile bool remove_target_on_exit = false;
wchar_t application_dll_path[PATH_CAPACITY];
HANDLE held_folder_handles[HELD_FOLDERS_CAPACITY];
int held_folder_count = 0;

void close_held_folders()
{
    while (held_folder_count > 0)
        CloseHandle(held_folder_handles[--held_folder_count]);
}

void close_target_handles()
{
    // target_parent_handle is left open on purpose: the removal that follows opens the target by
    // name inside it.
    close_held_folders();
    if (target_directory_handle != INVALID_HANDLE_VALUE)
        CloseHandle(target_directory_handle);
    target_directory_handle = INVALID_HANDLE_VALUE;
    if (target_handle_for_child != INVALID_HANDLE_VALUE)
        CloseHandle(target_handle_for_child);
    target_handle_for_child = INVALID_HANDLE_VALUE;
}
