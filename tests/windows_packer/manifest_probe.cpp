// Prints the application manifest (resource type 24, id 1) of the program
// named by the first argument, as the Windows loader reads it; exit 1 when
// it has none.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    _setmode(_fileno(stdout), _O_BINARY);
    HMODULE image = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC found = image != nullptr ? FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    const void *text = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (text == nullptr)
        return 1;
    fwrite(text, 1, SizeofResource(image, found), stdout);
    return 0;
}
