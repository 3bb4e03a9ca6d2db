// Files the packer is writing, removed when it is interrupted (a signal, or
// a console event on Windows: see platform.h) so that no partial output
// stays behind. The paths are kept in fixed slots because a signal handler
// may only unlink.
#pragma once
#include <string>

void install_interrupt_cleanup();
// Removed (last registered first) if a signal ends the packer; false when the path is
// too long or all slots are taken (the file is then only removed on errors).
bool remove_if_interrupted(const std::string &path);
void keep_if_interrupted(const std::string &path);
