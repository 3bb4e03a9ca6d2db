// Linked into a launcher image in place of its entry: returns at once. With
// the large payload's attached data and with the 20 KB one, it shows what
// the system's loader costs for the image's attached data alone.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return 0;
}
