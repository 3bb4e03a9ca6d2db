// Placeholder until this module is written.
#include "child/enter_dll.h"
int enter_application_dll() { return 0; }
