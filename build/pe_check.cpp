/*
 * Tells why a DLL would not work as the application DLL, as a list of messages. open_image
 * classifies the file first; an unreadable or non-PE file ends the check with a single message,
 * while header problems are collected so that several can be reported at once. The export table is
 * searched just when the image opened without damage, since the search follows addresses through
 * its sections.
 */
#include "pe_check.h"

#include <stdio.h>

#include "image_file.h"
#include "payload/format.h"

// Whether the export name table holds "run_code"; false with damaged when
// the table can't be read.
static bool exports_run_code(const ImageFile &image, unsigned export_rva, bool &damaged)
{
    // The export directory is 40 bytes long, with the number of names at 24 and the address of the
    // table of name addresses at 32.
    unsigned char directory[40];
    if (!read_image(image, export_rva, directory, sizeof directory)) {
        damaged = true;
        return false;
    }
    unsigned count = read_u32(directory + 24), names_rva = read_u32(directory + 32);
    for (unsigned i = 0; i < count; ++i) {
        unsigned char entry[4];
        char first = 0;
        // Each entry is the address of a name. Reading the name's first byte tells a bad address,
        // which is damage, from a name that merely isn't the one sought. A count too large for the
        // table ends here as well, at the first entry that can't be read.
        if (!read_image(image, names_rva + 4 * i, entry, 4) || !read_image(image, read_u32(entry), &first, 1)) {
            damaged = true;
            return false;
        }
        std::string name;
        // The limit is 9, the eight letters and the terminator. A name that read_image_name
        // refuses is passed over and not taken as damage.
        if (read_image_name(image, read_u32(entry), sizeof "run_code", name) && name == "run_code")
            return true;
    }
    return false;
}

std::vector<std::string> application_dll_problems(const std::string &path)
{
    std::vector<std::string> problems;
    ImageFile image;
    ImageStatus status = open_image(path, image);
    if (status == ImageStatus::unreadable)
        return {"main.dll can't be read"};
    if (status == ImageStatus::not_pe)
        return {"main.dll is not a Windows DLL (no PE image header)"};
    // Tested before the damage statuses, so a damaged DLL for another machine gets both messages.
    if (image.machine != machine_amd64) {
        char text[160];
        snprintf(text, sizeof text,
                 "main.dll is not a 64-bit x86 image (machine 0x%04x, expected 0x8664); the launcher can't load it",
                 image.machine);
        problems.push_back(text);
    }
    if ((image.characteristics & characteristic_dll) == 0)
        problems.push_back(
            "main.dll is not a DLL (its image header lacks the DLL flag); the launcher can't load it");
    if (status == ImageStatus::damaged_header)
        problems.push_back("main.dll has a damaged image header");
    if (status == ImageStatus::damaged_sections)
        problems.push_back("main.dll has a damaged section table");
    if (status != ImageStatus::ok)
        return problems;

    unsigned export_rva = 0;
    // An image may list fewer directories than the format allows, so the count is tested before
    // indexing. An absent or empty export directory leaves export_rva at 0.
    if (image.directory_rva.size() > directory_export && image.directory_size[directory_export] != 0)
        export_rva = image.directory_rva[directory_export];
    bool damaged = false;
    // With no export table the search is skipped and damaged stays false, which selects the
    // message about the missing function.
    if (export_rva == 0 || !exports_run_code(image, export_rva, damaged))
        problems.push_back(damaged ? "main.dll has a damaged export table; run_code can't be found in it"
                                   : "main.dll does not export a function named run_code, which the launcher calls");
    close_image(image);
    return problems;
}
