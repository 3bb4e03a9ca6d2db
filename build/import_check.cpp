/*
 * Finds the DLLs that programs and DLLs of a tree import but that neither the tree nor Windows
 * provides. missing_imports collects the upper-case names of the tree's entries, then opens each
 * .exe and .dll that is not generated, gets its imports from imported_names and looks them up.
 * missing_import_warnings turns the findings into sentences. A table that can't be read doesn't
 * end the walk: its file is reported as unreadable, and the names read before the failure are
 * still checked.
 */
#include "import_check.h"

#include <string.h>

#include <algorithm>
#include <set>

#include "image_file.h"
#include "names.h"
#include "payload/format.h"
#include "utf16.h"

namespace {
// DLLs of a Windows system directory that applications import, lower case
// and sorted. Runtimes that come with a compiler (libstdc++-6, libgcc_s_*,
// libwinpthread-1, vcruntime140, msvcp140, ...) are not here: they must be
// packed with the application or linked into it.
const char *const system_dlls[] = {
    "advapi32.dll", "authz.dll",          "avrt.dll",        "bcrypt.dll",      "cabinet.dll",
    "cfgmgr32.dll", "clbcatq.dll",        "combase.dll",     "comctl32.dll",    "comdlg32.dll",
    "credui.dll",   "crypt32.dll",        "cryptbase.dll",   "cryptnet.dll",    "cryptui.dll",
    "d2d1.dll",     "d3d10.dll",          "d3d10_1.dll",     "d3d11.dll",       "d3d12.dll",
    "d3d9.dll",     "d3dcompiler_47.dll", "davapi.dll",      "dbgeng.dll",      "dbghelp.dll",
    "dcomp.dll",    "ddraw.dll",          "devobj.dll",      "dhcpcsvc.dll",    "dinput8.dll",
    "dnsapi.dll",   "dsound.dll",         "dwmapi.dll",      "dwrite.dll",      "dxgi.dll",
    "dxva2.dll",    "esent.dll",          "evr.dll",         "fltlib.dll",      "gdi32.dll",
    "gdiplus.dll",  "glu32.dll",          "hid.dll",         "httpapi.dll",     "imagehlp.dll",
    "imm32.dll",    "iphlpapi.dll",       "kernel32.dll",    "kernelbase.dll",  "ksuser.dll",
    "mf.dll",       "mfplat.dll",         "mfreadwrite.dll", "mlang.dll",       "mpr.dll",
    "msacm32.dll",  "mscms.dll",          "mscoree.dll",     "msctf.dll",       "msi.dll",
    "msimg32.dll",  "msvcrt.dll",         "mswsock.dll",     "msxml6.dll",      "ncrypt.dll",
    "netapi32.dll", "normaliz.dll",       "ntdll.dll",       "ntdsapi.dll",     "odbc32.dll",
    "ole32.dll",    "oleacc.dll",         "oleaut32.dll",    "opengl32.dll",    "pdh.dll",
    "powrprof.dll", "propsys.dll",        "psapi.dll",       "rasapi32.dll",    "rpcrt4.dll",
    "rstrtmgr.dll", "samlib.dll",         "sechost.dll",     "secur32.dll",     "setupapi.dll",
    "shcore.dll",   "shell32.dll",        "shfolder.dll",    "shlwapi.dll",     "slc.dll",
    "sspicli.dll",  "t2embed.dll",        "taskschd.dll",    "tbs.dll",         "ucrtbase.dll",
    "urlmon.dll",   "user32.dll",         "userenv.dll",     "usp10.dll",       "uxtheme.dll",
    "version.dll",  "virtdisk.dll",       "wbemuuid.dll",    "webservices.dll", "wer.dll",
    "wevtapi.dll",  "winhttp.dll",        "wininet.dll",     "winmm.dll",       "winscard.dll",
    "winspool.drv", "wintrust.dll",       "winusb.dll",      "wldap32.dll",     "wlanapi.dll",
    "ws2_32.dll",   "wsock32.dll",        "wtsapi32.dll",    "xinput1_4.dll",   "xinput9_1_0.dll",
    "xmllite.dll",
};
constexpr size_t longest_name = 260;
// More descriptors than any real image has: a damaged table ends the walk.
constexpr unsigned most_descriptors = 4096;

std::string lower_ascii(std::string text)
{
    // Only A to Z change, whatever the locale; the bytes of other UTF-8 characters pass through.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool has_extension(const std::u16string &name, const char16_t *extension)
{
    std::u16string upper = upcase(name), wanted = extension;
    // The extension must be given in upper case, as only the name is converted. The name has to be
    // longer than it, so a file called just ".dll" doesn't count.
    return upper.size() > wanted.size() && upper.compare(upper.size() - wanted.size(), wanted.size(), wanted) == 0;
}

std::u16string directory_of(const std::u16string &name)
{
    size_t slash = name.rfind(u'\\');
    return slash == std::u16string::npos ? u"" : name.substr(0, slash);
}
}  // namespace

bool is_system_dll(const std::string &name)
{
    std::string lower = lower_ascii(name);
    // API sets are recognised by their first 11 characters alone, so the table needs no entry for
    // each of them. A shorter name is compared as far as it goes and doesn't match.
    if (lower.compare(0, 11, "api-ms-win-") == 0 || lower.compare(0, 11, "ext-ms-win-") == 0)
        return true;
    // The search relies on the table being in byte order and lower case; an entry put in the wrong
    // place may not be found. In that order '.' comes before '_', so d3d10.dll stands before
    // d3d10_1.dll. The lambda's parameters turn the table's pointers into strings, so that text is
    // compared and not addresses.
    return std::binary_search(std::begin(system_dlls), std::end(system_dlls), lower,
                              [](const std::string &a, const std::string &b) { return a < b; });
}

// Appends the names of the DLLs that a table of descriptors names: each
// descriptor is size bytes with the name's address at name_at; an all-zero
// name address ends the table. False when the table can't be read.
static bool imported_names(const ImageFile &image, unsigned directory, size_t size, size_t name_at,
                           std::vector<std::string> &names)
{
    // An image without this directory imports nothing through it, which is a success with no names
    // added.
    if (directory >= image.directory_rva.size() || image.directory_rva[directory] == 0)
        return true;
    unsigned rva = image.directory_rva[directory];
    for (unsigned i = 0; i < most_descriptors; ++i) {
        // Holds the larger of the two descriptor kinds, the 32 bytes of a delay import; size must
        // not exceed it.
        unsigned char descriptor[32];
        if (!read_image(image, rva + static_cast<unsigned>(i * size), descriptor, size))
            return false;
        unsigned name_rva = read_u32(descriptor + name_at);
        if (name_rva == 0)
            return true;
        std::string name;
        if (!read_image_name(image, name_rva, longest_name, name))
            return false;
        names.push_back(name);
    }
    // No end was found within most_descriptors, so the table counts as unreadable. The names
    // gathered by then stay in the list.
    return false;
}

std::vector<MissingImport> missing_imports(const PackTree &tree, std::vector<std::string> &unreadable)
{
    std::set<std::u16string> present;  // upper-case relative names
    // Generated entries are included here although their own imports are not examined below:
    // another file may still import them.
    for (const PackEntry &entry : tree.entries)
        present.insert(upcase(entry.name));
    std::vector<MissingImport> missing;
    for (const PackEntry &entry : tree.entries) {
        bool program = has_extension(entry.name, u".EXE");
        if (entry.generated || (!program && !has_extension(entry.name, u".DLL")))
            continue;
        ImageFile image;
        if (open_image(entry.path, image) != ImageStatus::ok)
            continue;
        std::vector<std::string> names;
        // An import descriptor has 20 bytes with the name's address at 12, a delay-import
        // descriptor 32 bytes with it at 4. If the first table fails, the second is not read.
        bool readable = imported_names(image, directory_import, 20, 12, names) &&
                        imported_names(image, directory_delay_import, 32, 4, names);
        close_image(image);
        if (!readable)
            unreadable.push_back(entry.shown);
        std::u16string beside = directory_of(entry.name);
        std::set<std::string> seen;
        for (const std::string &name : names) {
            std::u16string units;
            // The set belongs to one importer, so a DLL named in both of its tables, or in two
            // letter cases, is reported once for it and again for the next importer. A name that
            // isn't valid UTF-8 is passed over.
            if (!seen.insert(lower_ascii(name)).second || is_system_dll(name) || !utf8_to_utf16(name, units))
                continue;
            // A program started from the tree looks beside itself only; a
            // DLL of the application also at the top (the launcher adds it).
            std::u16string upper = upcase(units);
            // For plugins\a.dll importing b.dll this gives PLUGINS\B.DLL, and B.DLL at the top is
            // accepted too. For plugins\a.exe only the first will do.
            std::u16string next_to = beside.empty() ? upper : upcase(beside) + u"\\" + upper;
            if (present.count(next_to) || (!program && present.count(upper)))
                continue;
            missing.push_back({name, entry.shown, beside, program});
        }
    }
    return missing;
}

std::vector<std::string> missing_import_warnings(const PackTree &tree)
{
    std::vector<std::string> unreadable;
    // This call also fills unreadable, so it has to come before the loop that reports those files.
    std::vector<MissingImport> missing = missing_imports(tree, unreadable);
    std::vector<std::string> warnings;
    for (const std::string &shown : unreadable)
        warnings.push_back("cannot read the import table of '" + shown + "'; its imports are not checked");
    for (const MissingImport &m : missing)
        warnings.push_back("'" + m.importer + "' imports " + m.name + ", which is neither in APP_DIR (" +
                           (m.from_program ? "beside the program" : "at its top or beside the importer") +
                           ") nor part of Windows: loading it fails (\"module not found\") unless " + m.name +
                           " is packed too or linked in statically");
    return warnings;
}
