/* An existing C or C++ program as a Quelta application DLL (main.dll), in
 * one line. In the source file that defines the program's main (or wmain),
 * after that definition:
 *
 *   #include <quelta/run_main.h>
 *   int main(int argc, char **argv) { ... }
 *   QUELTA_RUN_MAIN
 *
 * or, for a wide program, QUELTA_RUN_WMAIN after int wmain(int argc,
 * wchar_t **argv). Build that file as a DLL named main.dll (for instance
 * -shared -o main.dll). The macro defines the export run_code that the
 * launcher calls: it calls the program's entry with the launcher's argument
 * vector and returns what it returns, which becomes the exit code.
 *
 * For main, the arguments are converted to the ANSI code page as the C
 * runtime converts them for a program started directly (characters the
 * code page lacks become their best fit or "?"); argv[argc] is NULL. The
 * copies live until the process ends. A program that needs every character
 * of its arguments uses wmain.
 *
 * A program keeps working as a program where the same file is also built as
 * an .exe: the macro only adds a function. Things a DLL sees differently
 * are in the runtime guide (docs/runtime.md): GetModuleFileNameW(NULL)
 * names the launcher, the module handle of resources is main.dll's, and
 * QUELTA_ONEFILE_TARGET_DIRECTORY names the unpacked tree.
 */
#ifndef QUELTA_RUN_MAIN_H
#define QUELTA_RUN_MAIN_H

#include <windows.h>

#ifdef __cplusplus
#define QUELTA_RUN_EXTERN extern "C"
#else
#define QUELTA_RUN_EXTERN
#endif

/* The wide arguments as the C runtime's narrow argv: one heap block of
 * pointers and texts, never released. NULL when memory can't be had. */
static char **quelta_ansi_arguments(int argc, wchar_t **argv)
{
    size_t bytes = (size_t)(argc + 1) * sizeof(char *);
    int i;
    for (i = 0; i < argc; ++i)
        bytes += (size_t)WideCharToMultiByte(CP_ACP, 0, argv[i], -1, NULL, 0, NULL, NULL);
    char **narrow = (char **)HeapAlloc(GetProcessHeap(), 0, bytes);
    if (narrow == NULL)
        return NULL;
    char *text = (char *)(narrow + argc + 1);
    char *end = (char *)narrow + bytes;
    for (i = 0; i < argc; ++i) {
        int length = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, text, (int)(end - text), NULL, NULL);
        narrow[i] = text;
        if (length <= 0)
            *text++ = '\0';
        else
            text += length;
    }
    narrow[argc] = NULL;
    return narrow;
}

#define QUELTA_RUN_MAIN                                                                            \
    QUELTA_RUN_EXTERN __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path) \
    {                                                                                              \
        char **narrow = quelta_ansi_arguments(argc, argv);                                         \
        (void)dll_path;                                                                            \
        return narrow == NULL ? 1 : main(argc, narrow);                                            \
    }

#define QUELTA_RUN_WMAIN                                                                           \
    QUELTA_RUN_EXTERN __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path) \
    {                                                                                              \
        (void)dll_path;                                                                            \
        return wmain(argc, argv);                                                                  \
    }

#endif
