// The benchmark's application DLL: run_code returns at once, so a packed
// launcher measures nothing but its own work (unpack, child, clean-up).
// A table of read-only data brings the DLL to about 20 KB, the size of a
// small real application entry DLL.
#include <windows.h>

#ifndef APP_PADDING
#define APP_PADDING 8192
#endif

// Referenced by run_code, so the linker keeps it.
static const volatile unsigned char padding[APP_PADDING] = {1};

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    (void)argv;
    (void)dll_path;
    // argc is at least 1; the read keeps the table in the image.
    return argc > 1000000 ? padding[argc % APP_PADDING] : 0;
}
