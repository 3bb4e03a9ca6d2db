// The parent's own target directory, through the target probe (a real
// launcher image that makes the directory exactly as the parent does, and
// keeps the run identity values it is given so that the first name is known
// in advance): the descriptor it is made with, what Wine keeps of it, a new
// RANDOM whenever something is at the name, the failure after eight taken
// names, CREATE_NEW for every file, and no SHELL32 on the default path.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/payload/attached_builder.h"
#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"
#include "tests/support/process.h"

namespace {

const std::wstring pid = L"4242", time_us = L"123456", preset_random = L"AAAAAAAAAAA";

struct ProbeReport {
    RunResult result;
    std::map<std::string, std::string> values;  // the last line of each key
    std::vector<std::string> tries;
};

ProbeReport run_probe(const std::vector<std::wstring> &args, const std::wstring &temp)
{
    RunOptions options;
    options.set_env = {{L"QUELTA_ONEFILE_PARENT", pid},
                       {L"QUELTA_ONEFILE_TIME_US", time_us},
                       {L"QUELTA_ONEFILE_RANDOM", preset_random}};
    if (!temp.empty())
        options.set_env.insert({{L"TEMP", temp}, {L"TMP", temp}});
    ProbeReport report;
    report.result = run_program(wine_path(TARGET_PROBE), args, options);
    for (const std::string &text : text_lines(report.result.out)) {
        size_t space = text.find(' ');
        if (space == std::string::npos)
            continue;
        std::string key = text.substr(0, space), value = text.substr(space + 1);
        if (key == "try")
            report.tries.push_back(value);
        report.values[key] = value;
    }
    return report;
}

std::string first_name(const std::wstring &temp)
{
    return narrow(temp + L"\\onefile_" + pid + L"_" + time_us + L"_" + preset_random);
}

bool is_random_text(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    return text.size() == 11 && text.find_first_not_of(alphabet) == std::string::npos;
}

std::string own_user_sid()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    wchar_t *text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text));
    std::string sid = narrow(text);
    LocalFree(text);
    return sid;
}

// The descriptor the launcher builds, converted back to SDDL: protected,
// three entries of full control inherited by files and folders, and the
// High label with no-write-up when the token is elevated. Wine keeps only
// part of it on the directory and enforces none of it (every process has
// full rights there): the read-back shows what it kept; that the DACL and
// the label keep a medium-integrity process out can only be seen on Windows.
TEST(TargetDirectory, IsMadeWithAPrivateDescriptor)
{
    // Left by an earlier run that ended early, it would take the name.
    remove_test_tree(widen(first_name(temp_directory())));
    ProbeReport r = run_probe({}, L"");
    ASSERT_EQ(r.result.exit_code, 0u) << r.result.out << r.result.err;
    std::string dacl = "D:P(A;OICI;FA;;;" + own_user_sid() + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    const std::string &built = r.values["built"];
    // The owner is the token's default one, not part of what is built.
    // Wine's conversion to SDDL leaves the label out ("S:(ML;OICI;NW;;;HI)"
    // on Windows), so the label entry is compared by its parts: type 17
    // (mandatory label), OI|CI, NO_WRITE_UP, High (S-1-16-12288).
    ASSERT_NE(built.find("D:"), std::string::npos) << built;
    EXPECT_EQ(built.substr(0, built.find("S:")).substr(built.find("D:")), dacl);
    EXPECT_EQ(r.values["label"], r.values["elevated"] == "1" ? "type 17 flags 3 mask 1 sid S-1-16-12288" : "none");
    // Built from its parts, it is byte for byte the descriptor that its text
    // form gives: the same entries, flags, order, protection and label.
    EXPECT_EQ(r.values["as_text"], "same");

    // What Wine 8 keeps on the directory (read back with
    // GetNamedSecurityInfoW): the owner and the user's and SYSTEM's entries;
    // the protection, the Administrators entry and the label (read_label
    // "none") are gone. So only the entries it keeps are checked here, and
    // that nobody else has one.
    const std::string &read = r.values["read"];
    EXPECT_NE(read.find("(A;OICI;FA;;;" + own_user_sid() + ")"), std::string::npos) << read;
    EXPECT_NE(read.find("(A;OICI;FA;;;SY)"), std::string::npos) << read;
    for (const char *other : {";;;WD)", ";;;BU)", ";;;AU)", ";;;IU)"})
        EXPECT_EQ(read.find(other), std::string::npos) << read;
    std::string target = r.values["target"];
    EXPECT_EQ(target, first_name(temp_directory()));
    remove_test_tree(widen(target));
}

// A path that exists already is never used, whatever is there: the parent
// takes a fresh RANDOM (stored for the child) and makes that directory. The
// link is a Unix symlink seen through Z:, made by the build, since Wine
// makes no Windows link.
TEST(TargetDirectory, SomethingAtTheNameGivesANewRandom)
{
    std::wstring scratch = make_temp_directory(L"target");
    struct Row {
        const char *what;
        std::wstring temp;
        void (*plant)(const std::wstring &path);
    } rows[] = {
        {"a directory", scratch + L"\\dir",
         [](const std::wstring &path) { CreateDirectoryW(path.c_str(), nullptr); }},
        {"a file", scratch + L"\\file", [](const std::wstring &path) { write_file(path, "someone's file"); }},
        {"a link to a directory", wine_path(TARGET_LINK_TEMP), nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CreateDirectoryW(row.temp.c_str(), nullptr);
        std::wstring planted = widen(first_name(row.temp));
        if (row.plant != nullptr)
            row.plant(planted);
        DWORD planted_attributes = GetFileAttributesW(planted.c_str());
        ASSERT_NE(planted_attributes, INVALID_FILE_ATTRIBUTES);

        ProbeReport r = run_probe({}, row.temp);
        ASSERT_EQ(r.result.exit_code, 0u) << r.result.out << r.result.err;
        EXPECT_EQ(r.tries.size(), 2u);
        const std::string target = r.values["target"], random = r.values["random"];
        EXPECT_TRUE(is_random_text(random)) << random;
        EXPECT_NE(random, narrow(preset_random));
        EXPECT_EQ(target, narrow(row.temp + L"\\onefile_" + pid + L"_" + time_us + L"_") + random);
        DWORD attributes = GetFileAttributesW(widen(target).c_str());
        EXPECT_EQ(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
                  DWORD(FILE_ATTRIBUTE_DIRECTORY));
        // What was there is untouched.
        EXPECT_EQ(GetFileAttributesW(planted.c_str()), planted_attributes);
        if ((planted_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            EXPECT_TRUE(directory_names(planted).empty());
        else
            EXPECT_EQ(read_file(planted), "someone's file");
        remove_test_tree(widen(target));
    }
    EXPECT_TRUE(directory_names(wine_path(TARGET_LINK_OUTSIDE)).empty());
    remove_test_tree(scratch);
}

// An attacker who wins every race: eight names, eight RANDOMs, then the
// failure with the last name and the system's text.
TEST(TargetDirectory, EightTakenNamesEndTheRun)
{
    std::wstring temp = make_temp_directory(L"taken");
    ProbeReport r = run_probe({L"--plant-every-try"}, temp);
    EXPECT_EQ(r.result.exit_code, FAILURE_EXIT);
    ASSERT_EQ(r.tries.size(), 8u) << r.result.out;
    std::set<std::string> names(r.tries.begin(), r.tries.end());
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(r.result.out.find("target "), std::string::npos);
    EXPECT_EQ(r.result.err, "Error, couldn't create target directory '" + r.tries.back() + "'. ([Error 183] " +
                                system_text(ERROR_ALREADY_EXISTS) + ")\r\n");
    remove_test_tree(temp);
}

// In the directory the parent made, every file is new: a second entry of
// the same name (in any letter case) fails with the open message instead of
// overwriting the first. The directory above the target (TEMP, or for a
// spec with folders between TEMP and the target the deepest one that
// exists) is pinned and everything below it made relative to it, so no
// walk ever climbs to the profile folder and SHELL32 is never loaded.
TEST(TargetDirectory, FilesAreNewAndTheDefaultPathNeedsNoShell32)
{
    std::wstring scratch = make_temp_directory(L"files");
    std::vector<File> files = {{L"main.dll", "MZ app"}, {L"sub\\deep\\data.txt", "data"}, {L"top.txt", "top"}};
    std::vector<File> twice = {{L"main.dll", "MZ app"}, {L"Sub\\A.txt", "first"}, {L"sub\\a.TXT", "second"}};
    struct Row {
        const char *what;
        std::vector<File> files;
        std::wstring spec;  // empty: the launcher's own
        const char *shell32;
        std::string err;  // after the target directory
    } rows[] = {
        {"default spec", files, L"", "not-loaded", ""},
        {"folders between TEMP and the target", files, L"{TEMP}\\between\\more\\onefile_{PID}_{TIME_US}_{RANDOM}",
         "not-loaded", ""},
        {"a name twice", twice, L"", nullptr, "\\sub\\a.TXT' for writing.\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring temp = scratch + L"\\" + widen(row.what);
        CreateDirectoryW(temp.c_str(), nullptr);
        write_file(scratch + L"\\data.bin", attached_files(row.files));
        std::vector<std::wstring> args = {L"--data", scratch + L"\\data.bin"};
        if (!row.spec.empty())
            args.insert(args.end(), {L"--spec", row.spec});
        ProbeReport r = run_probe(args, temp);
        std::string target = r.values["target"];
        ASSERT_FALSE(target.empty()) << r.result.out << r.result.err;
        if (row.shell32 != nullptr) {
            EXPECT_EQ(r.result.exit_code, 0u) << r.result.err;
            EXPECT_EQ(r.values["shell32"], row.shell32);
            for (const File &file : row.files)
                EXPECT_EQ(read_file(widen(target) + L"\\" + file.name), file.contents);
        } else {
            EXPECT_EQ(r.result.exit_code, FAILURE_EXIT);
            EXPECT_EQ(r.result.err, "Error, failed to open '" + target + row.err);
            EXPECT_EQ(read_file(widen(target) + L"\\sub\\a.txt"), "first");
        }
    }
    remove_test_tree(scratch);
}

}  // namespace
