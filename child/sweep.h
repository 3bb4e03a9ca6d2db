// Removal of the target directories that parents killed from outside,
// crashed or ended by a log-off left in TEMP.
#pragma once
#include <windows.h>

// Opens TEMP (GetTempPathW) once and lists it by that handle for
// directories named exactly onefile_<digits>_<6 digits>_<11 base64url>
// whose process is gone; opens each relative to TEMP, takes those this
// launcher can trust (sweep_trusts_descriptor; never a link), renames each
// through its handle to a name of its own in TEMP and removes it through
// the same handle (remove_held_tree). A directory it can't open, check or
// rename stays as it is. Reports nothing and cannot fail; gives the number
// of trees it took.
int sweep_stale_directories();

// The process id of a name of exactly that form; false for any other name
// (also for a number beyond 32 bits, which no launcher writes).
bool stale_directory_process_id(const wchar_t *name, DWORD *process_id);

// Who may have made a directory that the sweep removes.
struct sweep_identity {
    const SID *default_owner;  // the token's TokenOwner
    const SID *user;           // the token's TokenUser
    bool elevated;             // TokenElevation
};

// A directory's owner and label ACL (its SACL as GetSecurityInfo gives it
// for LABEL_SECURITY_INFORMATION, or null) are trusted when the owner is
// the default owner or the user of the token and, for an elevated token,
// the ACL holds a label of High integrity or above with no-write-up that
// files and folders inherit: a process below High can neither set such a
// label nor write into what carries it.
bool sweep_trusts_descriptor(const SID *owner, const ACL *labels, const sweep_identity *identity);

// For tests only: -1 (the default) takes elevation from the token (and, for
// an elevated token, whether the system keeps labels at all); 0 or 1 stands
// for that answer.
extern int sweep_elevation_override;
// OpenProcess; a test puts a stand-in here for a failure that Wine never
// gives (every process can be opened there).
extern HANDLE(WINAPI *sweep_open_process)(DWORD access, BOOL inherit, DWORD pid);

// The sweep's checks for a reusable tree (payload/reusable_tree): the owner
// is the token's and, for an elevated token on a system that labels
// processes, the directory carries the High label. A system that keeps no
// label even on the launcher's own process (Wine) can show none on a
// directory either: there the owner stands alone.
// Those checks on a directory the caller holds (opened with READ_CONTROL)
// and has checked to be plain.
bool sweep_owns_directory_handle(HANDLE directory);
// Whether the process of that id has ended (or no process has it).
bool sweep_process_is_gone(DWORD pid);
