/*
 * Lists the DLL names in a PE file's import table by reading the file directly, without loading
 * the image. read_import_names opens the file, read_layout checks the headers and keeps the
 * section table, and read_descriptors walks the import table. Addresses in that table are those of
 * the loaded image, so offset_of turns each into a file offset before anything is read there.
 * Counts and sizes taken from the file are checked against fixed limits before they size a read.
 */
#include "child/import_names.h"

// Bounds of a sane image: the header within the first MiB, at most 96
// sections, an import table of at most 4096 descriptors.
enum {
    HEADER_OFFSET_LIMIT = 1 << 20,
    SECTIONS_LIMIT = 96,
    DESCRIPTORS_LIMIT = 4096,
    SECTION_HEADER_SIZE = 40,
    DESCRIPTOR_SIZE = 20,
};

static unsigned read_u16_at(const unsigned char *p)
{
    return static_cast<unsigned>(p[0] | (p[1] << 8));
}

static DWORD read_u32_at(const unsigned char *p)
{
    // Little-endian: the bytes 50 45 00 00 give 0x00004550, the PE signature.
    return static_cast<DWORD>(read_u16_at(p)) | (static_cast<DWORD>(read_u16_at(p + 2)) << 16);
}

static bool read_at(HANDLE file, DWORD offset, void *buffer, DWORD size)
{
    // The offset travels with the read, so no call depends on where an earlier one left the file
    // pointer. A short read counts as failure, and callers never parse a half-filled structure.
    OVERLAPPED at = {};
    at.Offset = offset;
    DWORD got = 0;
    return ReadFile(file, buffer, size, &got, &at) && got == size;
}

struct image_layout {
    HANDLE file;
    unsigned section_count;
    unsigned char sections[SECTIONS_LIMIT * SECTION_HEADER_SIZE];
};

// The file offset of an address of the loaded image, through the section
// that holds it.
static bool offset_of(const image_layout &image, DWORD rva, DWORD *offset)
{
    for (unsigned i = 0; i < image.section_count; ++i) {
        const unsigned char *section = image.sections + i * SECTION_HEADER_SIZE;
        DWORD size = read_u32_at(section + 8), address = read_u32_at(section + 12);
        DWORD raw_size = read_u32_at(section + 16), raw_at = read_u32_at(section + 20);
        if (size < raw_size)
            size = raw_size;
        // With address 0x2000, raw size 0x400 and raw offset 0x600, rva 0x2010 gives 0x610. An rva
        // of 0x2500 fails even if the section is larger in memory, because the file holds no bytes
        // for it. Testing rva >= address first keeps the unsigned subtraction from wrapping.
        if (rva >= address && rva - address < size && rva - address < raw_size) {
            *offset = raw_at + (rva - address);
            return true;
        }
    }
    return false;
}

// The import directory's address, and the section table into image.
static bool read_layout(image_layout &image, DWORD *import_rva)
{
    unsigned char dos[64];
    if (!read_at(image.file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    DWORD nt_at = read_u32_at(dos + 0x3C);
    unsigned char file_header[24];
    if (nt_at > HEADER_OFFSET_LIMIT || !read_at(image.file, nt_at, file_header, sizeof file_header) ||
        read_u32_at(file_header) != IMAGE_NT_SIGNATURE)
        return false;
    image.section_count = read_u16_at(file_header + 6);
    unsigned optional_size = read_u16_at(file_header + 20);
    unsigned char optional[240] = {};
    // These limits keep both reads inside their buffers: the optional header here and the section
    // table at the end. 240 bytes fit a PE32+ header with 16 directories, 112 + 16 * 8.
    if (image.section_count > SECTIONS_LIMIT || optional_size > sizeof optional ||
        !read_at(image.file, nt_at + 24, optional, optional_size))
        return false;
    // The data directories follow the fields that PE32 and PE32+ size
    // differently; the import table is the second entry.
    unsigned magic = read_u16_at(optional);
    unsigned directories_at = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 96 : 0;
    // The four bytes before the directories hold their count. Each entry takes 8 bytes, so the
    // first two need 16, and the import entry starts at offset 8.
    if (directories_at == 0 || directories_at + 16 > optional_size ||
        read_u32_at(optional + directories_at - 4) < 2)
        return false;
    *import_rva = read_u32_at(optional + directories_at + 8);
    return read_at(image.file, nt_at + 24 + optional_size, image.sections,
                   image.section_count * SECTION_HEADER_SIZE);
}

// One name, ASCII as the loader reads it, cut at the capacity.
static bool read_name(const image_layout &image, DWORD rva, wchar_t *name)
{
    DWORD offset = 0;
    unsigned char bytes[IMPORT_NAME_CAPACITY] = {};
    if (!offset_of(image, rva, &offset))
        return false;
    DWORD got = 0;
    OVERLAPPED at = {};
    at.Offset = offset;
    // A short read is fine here, unlike in read_at: a name near the end of the file has fewer
    // bytes after it than the buffer takes. The last byte is never filled, so the name always
    // ends.
    if (!ReadFile(image.file, bytes, IMPORT_NAME_CAPACITY - 1, &got, &at) || got == 0)
        return false;
    int i = 0;
    for (; i < IMPORT_NAME_CAPACITY - 1 && bytes[i] != 0; ++i)
        name[i] = static_cast<wchar_t>(bytes[i]);
    name[i] = L'\0';
    return i > 0;
}

static bool read_descriptors(const image_layout &image, DWORD import_rva, import_names *names)
{
    for (DWORD i = 0; i < DESCRIPTORS_LIMIT && names->count < IMPORT_NAMES_LIMIT; ++i) {
        DWORD offset = 0;
        unsigned char descriptor[DESCRIPTOR_SIZE];
        if (!offset_of(image, import_rva + i * DESCRIPTOR_SIZE, &offset) ||
            !read_at(image.file, offset, descriptor, sizeof descriptor))
            return false;
        DWORD name_rva = read_u32_at(descriptor + 12);
        // A descriptor without a name address ends the table. Reaching either loop limit also
        // returns true, with the list cut there.
        if (name_rva == 0)
            return true;
        // An unreadable name is skipped: count stays, and the next name takes the same slot.
        if (read_name(image, name_rva, names->names[names->count]))
            ++names->count;
    }
    return true;
}

bool read_import_names(const wchar_t *path, import_names *names)
{
    names->count = 0;
    // One static layout serves every call, so calls must not overlap.
    static image_layout image;
    image.file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (image.file == INVALID_HANDLE_VALUE)
        return false;
    DWORD import_rva = 0;
    // An import address of 0 means the image has no import table, which succeeds with an empty
    // list. After a failure, names may still hold the entries read before it.
    bool read = read_layout(image, &import_rva) && (import_rva == 0 || read_descriptors(image, import_rva, names));
    CloseHandle(image.file);
    return read;
}
