// The launcher's bounded PE import reader (child/import_names.h), on real
// images of the build and on files that are no image.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child/import_names.h"
#include "tests/run/run_support.h"

namespace {

// Lower-cases the names so that has() can compare them exactly with the lower-case names in the
// table, whatever case the image spells them in. The reader's outcome goes out through read, and
// the names are copied out of the static storage that the calls share.
std::vector<std::string> names_of(const std::wstring &path, bool &read)
{
    static import_names names;
    read = read_import_names(path.c_str(), &names);
    std::vector<std::string> out;
    for (int i = 0; i < names.count; ++i) {
        std::string name = narrow(names.names[i]);
        // tolower takes an unsigned char value or EOF, so a negative char must be cast first.
        for (char &c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        out.push_back(name);
    }
    return out;
}

bool has(const std::vector<std::string> &names, const char *name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ImportNames, RealImagesAndNonImages)
{
    RunScratch scratch = make_scratch(L"import_names");
    std::string image = read_file(wine_path(RUN_CXX_PROGRAM));
    struct Case {
        const char *what;
        std::wstring path;
        bool read;
        std::vector<const char *> wanted;
    } cases[] = {
        {"a program importing the C++ runtime", wine_path(RUN_CXX_PROGRAM), true,
         {"kernel32.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll"}},
        {"a program importing a test DLL", wine_path(RUN_MISSING_IMPORT_PROGRAM), true, {"fixture_dep.dll"}},
        {"a text file", scratch.root + L"\\text.exe", false, {}},
        {"an image cut after its headers", scratch.root + L"\\cut.exe", false, {}},
        {"missing", scratch.root + L"\\none.exe", false, {}},
    };
    // The table above holds only paths; the two broken files must exist before the loop reads
    // them. Nothing writes none.exe, which makes it the missing case.
    write_file(scratch.root + L"\\text.exe", "MZ but nothing more than text");
    // The first 0x200 (512) bytes of a real image keep its start but lose what the headers point
    // to.
    write_file(scratch.root + L"\\cut.exe", image.substr(0, 0x200));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool read = false;
        std::vector<std::string> names = names_of(c.path, read);
        EXPECT_EQ(read, c.read);
        for (const char *name : c.wanted)
            EXPECT_TRUE(has(names, name)) << name;
    }
    remove_scratch(scratch);
}

}  // namespace
