// Placeholder until this module is written.
#include "child/launch.h"
HANDLE volatile child_process_handle = nullptr;
DWORD launch_child() { return 0; }
