// The user's local application data folder ({CACHE_DIR}) without SHELL32:
// the "Local AppData" value of the user's shell folders in the registry,
// where SHGetFolderPathW finds it too, expanded with the process's
// environment (%USERPROFILE%). SHELL32 brings USER32, GDI32 and a dozen
// more with it (about 50 ms of a start under Wine), which a start from a
// reusable tree in that folder would pay on every run.
#pragma once

// path holds MAX_PATH wide characters. False, with nothing promised in path,
// when the value is missing, does not fit or is no absolute path: the
// caller then asks SHELL32.
bool local_app_data_path(wchar_t *path);
