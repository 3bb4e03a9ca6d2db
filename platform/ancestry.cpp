/*
 * Walks from the current process up through its creators until it meets the wanted id, a creator
 * that can't be opened or fails the age check, or the depth limit. Each step asks for the
 * creator's id, opens that process and compares creation times before the id is trusted as a
 * match.
 */
#include "platform/ancestry.h"

#include "platform/system_library.h"

enum { ANCESTRY_DEPTH_LIMIT = 64 };

// PROCESS_BASIC_INFORMATION of ProcessBasicInformation (class 0).
struct basic_information {
    // Order and widths must match what ntdll fills in; the pointer-sized members follow the
    // build's bitness.
    LONG exit_status;
    void *peb;
    ULONG_PTR affinity_mask;
    LONG base_priority;
    ULONG_PTR process_id;
    ULONG_PTR parent_process_id;
};

typedef LONG(WINAPI *query_process_function)(HANDLE, int, void *, ULONG, ULONG *);

// The id of the process that created process, or 0 when it can't be read.
static DWORD creator_of(HANDLE process)
{
    static query_process_function query = nullptr;
    if (query == nullptr)
        query = system_call<query_process_function>(L"ntdll.dll", "NtQueryInformationProcess");
    if (query == nullptr)
        return 0;
    basic_information information = {};
    // A negative NTSTATUS is a failure.
    if (query(process, 0, &information, sizeof information, nullptr) < 0)
        return 0;
    return static_cast<DWORD>(information.parent_process_id);
}

static ULONGLONG creation_time(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    // Counted in 100 ns units; 0 stands for a failed query and ends the walk.
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool descends_from_process(DWORD ancestor)
{
    HANDLE current = GetCurrentProcess();
    ULONGLONG current_created = creation_time(current);
    bool found = false;
    for (int depth = 0; depth < ANCESTRY_DEPTH_LIMIT && current_created != 0; ++depth) {
        DWORD creator = creator_of(current);
        HANDLE creator_process =
            creator == 0 ? nullptr : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, creator);
        // At depth 0 current is the pseudo handle, which needs no closing. Later handles are
        // closed only after their creator was looked up.
        if (depth > 0)
            CloseHandle(current);
        current = creator_process;
        if (current == nullptr)
            return false;
        // An id now held by a process younger than its supposed child was
        // reused after the real creator ended.
        ULONGLONG created = creation_time(current);
        // Equal times pass, since the clock may not tell parent and child apart.
        if (created == 0 || created > current_created)
            break;
        if (creator == ancestor) {
            found = true;
            break;
        }
        current_created = created;
    }
    // Still the pseudo handle if the loop never ran.
    if (current != nullptr && current != GetCurrentProcess())
        CloseHandle(current);
    return found;
}
