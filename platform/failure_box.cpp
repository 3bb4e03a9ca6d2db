#include "platform/failure_box.h"

#include <stdint.h>
#include <wchar.h>

#include "platform/system_library.h"

void (*failure_box_call)(const wchar_t *text) = nullptr;

enum { BOX_CAPACITY = 3 * 4096 };

static wchar_t box_text[BOX_CAPACITY];
static size_t box_length;

static bool is_gui_image()
{
    const unsigned char *image = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

bool failure_has_no_reader(HANDLE stream)
{
    // GetConsoleCP fails without a console.
    if (!is_gui_image() || GetConsoleCP() != 0)
        return false;
    // The runtime gives -2 for a stream that has no handle at all.
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE || reinterpret_cast<intptr_t>(stream) == -2)
        return true;
    SetLastError(NO_ERROR);
    return GetFileType(stream) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

// A line that does not fit is cut: the box is the process's last word.
void keep_for_failure_box(const wchar_t *line)
{
    for (const wchar_t *c = line; *c != L'\0' && box_length + 1 < BOX_CAPACITY; ++c)
        box_text[box_length++] = *c;
    box_text[box_length] = L'\0';
}

typedef int(WINAPI *message_box_function)(HWND, const wchar_t *, const wchar_t *, UINT);

void show_failure_box()
{
    if (box_length == 0)
        return;
    // Once: a failure while the box is up must not show it again.
    box_length = 0;
    if (failure_box_call != nullptr) {
        failure_box_call(box_text);
        return;
    }
    message_box_function message_box = system_call<message_box_function>(L"user32.dll", "MessageBoxW");
    if (message_box != nullptr)
        message_box(nullptr, box_text, L"Error", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
