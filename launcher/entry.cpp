// The executable's entry: a wide GUI entry (the run-time start-up tells the
// runtime it is a GUI application and splits the command line in wide form).
#include <windows.h>

#include "launcher/main.h"
#include "launcher/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    return launcher_main();
}
