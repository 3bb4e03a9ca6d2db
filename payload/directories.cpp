// Placeholder until this module is written.
#include "payload/directories.h"
void ensure_parent_directories(const wchar_t *) {}
bool create_directory_once(const wchar_t *) { return true; }
