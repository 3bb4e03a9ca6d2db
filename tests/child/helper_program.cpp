// A stand-in child for the clean-up tests: "exit N" ends at once with N,
// "forever" never ends on its own.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "exit") == 0)
        return static_cast<int>(strtoul(argv[2], nullptr, 0));
    if (argc >= 2 && strcmp(argv[1], "forever") == 0)
        Sleep(INFINITE);
    return 100;
}
