// The security of a directory that only its maker may use: a protected DACL
// (nothing inherited from the folder above) granting full control, inherited
// by files and folders, to the current user, SYSTEM and Administrators only;
// for an elevated token also a High mandatory label with no-write-up,
// inherited, so that medium-integrity processes of the same user can neither
// write, rename nor delete inside it.
#pragma once
#include <windows.h>

// The attributes to create such a directory with, built at the first call
// and kept for the process. Null with the last error set when the token or
// the descriptor can't be had (every call is looked up at run time).
SECURITY_ATTRIBUTES *private_directory_attributes();
