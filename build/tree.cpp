/*
 * Turns an application directory into the ordered file table, or stops at the first thing that
 * can't be packed. scan_app_dir checks the directory itself, then scan_directory goes down
 * recursively, sharing the tree, the error and the exclusion count through Walk. Names are checked
 * before the file system is asked for an entry's type or size. The entries are then put in table
 * order, and only after that does check_short_names run, because it takes this order for the order
 * in which the launcher makes the files. Warnings about empty directories come last, once nothing
 * can fail any more.
 */
#include "tree.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "exclude.h"
#include "names.h"
#include "platform.h"
#include "utf16.h"

namespace fs = std::filesystem;

static std::string in_quotes(const std::string &text)
{
    return "'" + text + "'";
}

static const char *type_text(fs::file_type type)
{
    switch (type) {
    case fs::file_type::symlink:
        return "a symbolic link (links are not followed; put the file itself there)";
    case fs::file_type::fifo:
        return "a named pipe (FIFO)";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::character:
        return "a character device";
    default:
        return "neither a regular file nor a directory";
    }
}

namespace {
// One instance serves the whole recursion. Since excluded only grows, a caller can compare it
// before and after a subdirectory to learn whether anything below was left out.
struct Walk {
    PackTree &tree;
    std::string &error;
    const std::vector<ExcludePattern> &exclude;
    size_t excluded = 0;  // files and directories left out by exclude
};
}  // namespace

// Adds the files below dir to the tree; files counts them. Directories
// without any file below them go to empty (only the topmost of a chain).
static bool scan_directory(Walk &walk, const fs::path &dir, const std::string &shown_dir,
                           const std::u16string &name_dir, size_t &files, std::vector<std::string> &empty)
{
    std::error_code ec;
    // Recorded before the children are visited, so a parent precedes its subdirectories, and
    // directories that turn out to hold no files are listed too.
    walk.tree.directories.push_back(utf8_path(dir));
    std::vector<fs::path> children;
    if (!list_directory(dir, children, ec)) {
        walk.error = "cannot read directory " + in_quotes(shown_dir.empty() ? utf8_path(dir) : shown_dir) + ": " +
                     ec.message();
        return false;
    }
    // The order of a directory listing is not fixed. Sorting makes the walk, and so the first
    // error reported and the order of warnings, repeatable.
    std::sort(children.begin(), children.end());

    std::map<std::u16string, std::string> seen;  // upper-case name, as spelled
    files = 0;
    for (const fs::path &child : children) {
        std::string leaf = utf8_path(child.filename());
        std::string shown = shown_dir.empty() ? leaf : shown_dir + "/" + leaf;
        std::u16string unit_name;
        if (!utf8_to_utf16(leaf, unit_name)) {
            walk.error = "cannot pack " + in_quotes(shown) + ": its name is not valid UTF-8";
            return false;
        }
        std::u16string name = name_dir.empty() ? unit_name : name_dir + u"\\" + unit_name;
        // Left out before anything else is asked of it: never read, never checked.
        if (is_excluded(walk.exclude, name)) {
            // name is the path from the top, so "lib\main.dll" may be excluded; only the one at
            // the top is protected.
            if (name == u"main.dll") {
                walk.error = "--exclude leaves out main.dll, which the launcher runs: no pattern may match it";
                return false;
            }
            // An excluded directory counts once and is not entered.
            ++walk.excluded;
            continue;
        }
        std::string problem = component_problem(unit_name);
        if (!problem.empty()) {
            walk.error = "cannot pack " + in_quotes(shown) + ": the name " + in_quotes(leaf) + " " + problem;
            return false;
        }
        // The limit is on the whole relative path in the table, while component_problem looked at
        // this one name.
        if (name.size() > max_name_units) {
            walk.error = "cannot pack " + in_quotes(shown) + ": its path is " + std::to_string(name.size()) +
                         " UTF-16 code units long; the file table holds at most " + std::to_string(max_name_units);
            return false;
        }
        // emplace keeps the earlier entry, so a clash can name both spellings: "Readme.txt" and
        // "README.TXT" share one key. Excluded names never get here, so excluding one of the two
        // settles the clash. The map covers one directory, as equal names in different directories
        // are fine.
        auto known = seen.emplace(upcase(unit_name), leaf);
        if (!known.second) {
            std::string other = shown_dir.empty() ? known.first->second : shown_dir + "/" + known.first->second;
            walk.error = "cannot pack " + in_quotes(other) + " and " + in_quotes(shown) +
                         ": they differ only in letter case, and Windows takes them for the same name";
            return false;
        }
        fs::file_type type = entry_type(child, ec);
        if (ec) {
            walk.error = "cannot read " + in_quotes(shown) + ": " + ec.message();
            return false;
        }
        if (type == fs::file_type::directory) {
            size_t below = 0, excluded_before = walk.excluded;
            // Collected apart so that this directory can replace them. In a chain a/b/c without
            // files, c reports itself, b drops c and reports itself, and a does the same with b,
            // leaving one warning for a. If the directory does hold files, the empty ones below it
            // are passed up instead.
            std::vector<std::string> empty_below;
            if (!scan_directory(walk, child, shown, name, below, empty_below))
                return false;
            files += below;
            // A directory that --exclude emptied is left out as asked.
            if (below == 0 && walk.excluded == excluded_before)
                empty.push_back(shown);
            else
                empty.insert(empty.end(), empty_below.begin(), empty_below.end());
        } else if (type == fs::file_type::regular) {
            PackEntry entry;
            entry.path = utf8_path(child);
            entry.shown = shown;
            entry.name = name;
            entry.size = fs::file_size(child, ec);
            // Opened only to find out now whether the file can be read; nothing is read from it. A
            // failed file_size has set ec already, and then the open is skipped and ec gives the
            // message.
            FILE *file = ec ? nullptr : open_file(entry.path, "rb");
            if (file == nullptr) {
                walk.error = "cannot read " + in_quotes(shown) + ": " +
                             (ec ? ec.message() : std::error_code(errno, std::generic_category()).message());
                return false;
            }
            fclose(file);
            // The 1 is the backslash between the target directory and the name. This is a warning
            // and not a refusal because the directory's real length is known only at run time.
            if (name.size() + 1 + target_directory_allowance > max_name_units)
                walk.tree.warnings.push_back(
                    in_quotes(shown) + " has a name of " + std::to_string(name.size()) +
                    " UTF-16 code units; the launcher can unpack it only into a target directory of at most " +
                    std::to_string(max_name_units - 1 - name.size()) + " units");
            walk.tree.total_size += entry.size;
            walk.tree.entries.push_back(std::move(entry));
            ++files;
        } else {
            walk.error = "cannot pack " + in_quotes(shown) + ": it is " + type_text(type);
            return false;
        }
    }
    return true;
}

namespace {
// One entry of a directory as the launcher makes it: a file, or a directory
// on the way to the first file below it.
struct FolderEntry {
    // The single path component, without its parents; shown holds the relative path down to and
    // including it.
    std::u16string name;
    std::string shown;
};
}  // namespace

// Refuses a name that, made after an earlier entry of its directory, could
// be that entry's generated short name (names.h).
static bool check_short_names(const PackTree &tree, std::string &error)
{
    // Keyed by the parent's path with its trailing backslash, empty for the top. Each list is in
    // the order in which the launcher makes the entries.
    std::map<std::u16string, std::vector<FolderEntry>> folders;
    std::map<std::u16string, bool> made;  // every path made so far
    for (const PackEntry &entry : tree.entries) {
        size_t start = 0, shown_start = 0;
        for (;;) {
            // "lib\x\a.dll" adds "lib" to the top, "x" to "lib\" and "a.dll" to "lib\x\". A second
            // file below "lib" finds that path in made and adds only what is new. name and shown
            // have the same components, so their separators are found in step.
            size_t end = entry.name.find(u'\\', start);
            size_t shown_end = entry.shown.find('/', shown_start);
            std::u16string path = entry.name.substr(0, end);
            if (made.emplace(path, true).second)
                folders[entry.name.substr(0, start)].push_back(
                    {entry.name.substr(start, end - start), entry.shown.substr(0, shown_end)});
            if (end == std::u16string::npos)
                break;
            start = end + 1;
            shown_start = shown_end + 1;
        }
    }
    for (const auto &folder : folders) {
        const std::vector<FolderEntry> &entries = folder.second;
        // The first entry has nothing made before it. The comparison with all earlier ones is
        // quadratic, but is done only for names with a "~".
        for (size_t later = 1; later < entries.size(); ++later) {
            // Only a name with a "~" can be a generated one.
            if (entries[later].name.find(u'~') == std::u16string::npos)
                continue;
            for (size_t earlier = 0; earlier < later; ++earlier) {
                if (!short_name_could_be(entries[earlier].name, entries[later].name))
                    continue;
                error = "cannot pack " + in_quotes(entries[later].shown) +
                        ": it may be the short (8.3) name Windows generates for " +
                        in_quotes(entries[earlier].shown) +
                        ", which the launcher makes first, and would then open that one instead; rename one of them";
                return false;
            }
        }
    }
    return true;
}

bool scan_app_dir(const std::string &app_dir, const std::vector<ExcludePattern> &exclude, PackTree &tree,
                  std::string &error, bool application_dll)
{
    tree = PackTree();
    std::error_code ec;
    // status follows links, so APP_DIR may itself be a link to a directory, unlike the entries
    // inside it. A missing path can set ec as well, so not_found is tested first to give the
    // plainer message.
    fs::file_status status = fs::status(native_path(app_dir), ec);
    if (status.type() == fs::file_type::not_found) {
        error = "APP_DIR " + in_quotes(app_dir) + " does not exist";
        return false;
    }
    if (ec) {
        error = "cannot read APP_DIR " + in_quotes(app_dir) + ": " + ec.message();
        return false;
    }
    if (status.type() != fs::file_type::directory) {
        error = "APP_DIR " + in_quotes(app_dir) + " is not a directory";
        return false;
    }

    Walk walk{tree, error, exclude};
    size_t files = 0;
    std::vector<std::string> empty;
    if (!scan_directory(walk, native_path(app_dir), "", u"", files, empty))
        return false;

    // The walk's order is not the table's: it visits directory "a" before "a.txt", yet "a.txt"
    // sorts before "a\b" because '.' is less than the backslash.
    auto by_name = [](const PackEntry &a, const PackEntry &b) { return a.name < b.name; };
    auto main_dll = std::find_if(tree.entries.begin(), tree.entries.end(),
                                 [](const PackEntry &entry) { return entry.name == u"main.dll"; });
    if (!application_dll) {
        std::sort(tree.entries.begin(), tree.entries.end(), by_name);
    } else if (main_dll == tree.entries.end()) {
        error = "no main.dll in APP_DIR " + in_quotes(app_dir) +
                ": the application DLL must be a file named main.dll at its top";
        // A directory makes no entry of its own, so the search above can't tell this case from a
        // missing file. It only adds a hint to the message.
        if (fs::is_directory(fs::symlink_status(native_path(app_dir + "/main.dll"), ec)))
            error += " (main.dll there is a directory)";
        for (const PackEntry &entry : tree.entries)
            if (upcase(entry.name) == u"MAIN.DLL")
                error += " (found " + in_quotes(entry.shown) + "; the name must be main.dll in lower case)";
        return false;
    } else {
        // Moves main.dll to the front and shifts those before it by one; the sort then starts at
        // the second entry. The iterator was found before any sorting, so it must be used first.
        std::rotate(tree.entries.begin(), main_dll, main_dll + 1);
        std::sort(tree.entries.begin() + 1, tree.entries.end(), by_name);
    }

    if (!check_short_names(tree, error))
        return false;
    for (const std::string &dir : empty)
        tree.warnings.push_back("directory " + in_quotes(dir) +
                                " holds no files and is left out (only files are packed)");
    return true;
}
