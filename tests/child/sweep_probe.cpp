// The launcher with its sweep told that the token is not elevated, for the
// tests of the sweep's other rules: Wine gives every process an elevated
// token and keeps no mandatory label on a directory, so there the launcher
// itself keeps every stale directory. Everything else is the launcher's own
// entry.
#include <windows.h>

#include "child/sweep.h"
#include "launcher/main.h"
#include "launcher/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    sweep_elevation_override = 0;
    apply_runtime_setup();
    return launcher_main();
}
