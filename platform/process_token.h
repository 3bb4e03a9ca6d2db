// What the launcher's trust decisions read of its own token: the user, the
// default owner of what the process creates, and whether it is elevated.
#pragma once
#include <windows.h>

struct process_token {
    const SID *user;           // TokenUser
    const SID *default_owner;  // TokenOwner
    bool elevated;             // TokenElevation
};

// Read at the first successful call and kept for the process (a process's
// token does not change its user, owner or elevation). Null with the last
// error set when the token can't be read. The calls come from KERNELBASE,
// which every process has loaded (ADVAPI32 would cost a start its load).
const process_token *current_process_token();
