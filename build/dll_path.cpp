/*
 * Fills the gaps the import check reports by repeating one round: ask for the missing imports,
 * look them up in the given directories, append what is found as new entries, then sort. A DLL
 * added in one round has its own imports looked at in the next, since the check runs again on the
 * grown tree. The rounds end when one adds nothing, so an import found in no directory is passed
 * over without an error.
 */
#include "dll_path.h"

#include <algorithm>
#include <filesystem>

#include "fail.h"
#include "import_check.h"
#include "names.h"
#include "platform.h"
#include "utf16.h"

namespace fs = std::filesystem;

// More rounds than any chain of DLLs needs: each round adds at least one.
constexpr int most_rounds = 1000;

// The file named like the DLL (in any letter case, as Windows matches it)
// in the first directory that has one; "" when none has.
static std::string find_in(const std::vector<std::string> &directories, const std::string &name)
{
    std::u16string wanted;
    if (!utf8_to_utf16(name, wanted))
        return "";
    wanted = upcase(wanted);
    for (const std::string &directory : directories) {
        std::error_code ec;
        // A directory that can't be read, or fails halfway, counts as holding no match, and the
        // search goes on to the next.
        for (fs::directory_iterator it(native_path(directory), ec), end; !ec && it != end; it.increment(ec)) {
            std::u16string leaf;
            if (!utf8_to_utf16(utf8_path(it->path().filename()), leaf) || upcase(leaf) != wanted)
                continue;
            if (fs::is_regular_file(it->path(), ec))
                return utf8_path(it->path());
        }
    }
    return "";
}

bool gather_missing_dlls(PackTree &tree, size_t fixed, const std::vector<std::string> &directories,
                         std::vector<AddedDll> &added, std::string &error)
{
    for (const std::string &directory : directories) {
        std::error_code ec;
        RETURN_FAIL_IF(!fs::is_directory(native_path(directory), ec), "--dll-path " + directory + " is not a directory");
    }
    for (int round = 0; round < most_rounds; ++round) {
        std::vector<std::string> unreadable;
        bool grown = false;
        for (const MissingImport &missing : missing_imports(tree, unreadable)) {
            std::string source = find_in(directories, missing.name);
            if (source.empty())
                continue;
            std::u16string leaf, name;
            utf8_to_utf16(utf8_path(native_path(source).filename()), leaf);
            // The leaf is spelled as on disk, not as the importer wrote it: directory bin and file
            // Foo.dll give bin\Foo.dll.
            name = missing.directory.empty() ? leaf : missing.directory + u"\\" + leaf;
            // Two importers in one round may need the same DLL.
            if (std::any_of(tree.entries.begin(), tree.entries.end(),
                            [&](const PackEntry &e) { return upcase(e.name) == upcase(name); }))
                continue;
            PackEntry entry;
            entry.path = source;
            std::string shown_dir;
            // The shown path borrows the importer's folder: app/bin/x.exe has its last slash at 7,
            // so the new entry is shown below app/bin/.
            for (const PackEntry &e : tree.entries)
                if (e.shown == missing.importer) {
                    size_t slash = e.shown.rfind('/');
                    shown_dir = slash == std::string::npos ? "" : e.shown.substr(0, slash + 1);
                }
            entry.shown = shown_dir + utf8_path(native_path(source).filename());
            entry.name = name;
            std::error_code ec;
            entry.size = fs::file_size(native_path(source), ec);
            // Checked before the sum, since file_size gives a huge value on failure.
            RETURN_FAIL_IF(ec, "cannot read " + source + ": " + ec.message());
            tree.total_size += entry.size;
            tree.entries.push_back(entry);
            added.push_back({entry.shown, source, missing.importer});
            grown = true;
        }
        if (!grown)
            break;
        // The first fixed entries keep their places; names compare by code unit here, letter case
        // included.
        std::sort(tree.entries.begin() + static_cast<long>(fixed), tree.entries.end(),
                  [](const PackEntry &a, const PackEntry &b) { return a.name < b.name; });
    }
    return true;
}
