// Placeholder until this module is written.
#include "child/cleanup.h"
BOOL WINAPI console_control_handler(DWORD) { return FALSE; }
void shutdown_cleanup() {}
bool remove_tree(const wchar_t *) { return true; }
