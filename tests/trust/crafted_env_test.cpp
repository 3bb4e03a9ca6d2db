// A launcher started with a hostile environment that names a live launcher
// as its parent: values that no parent makes (a TIME, TIME_US or RANDOM of
// the wrong form, path text in them, process ids in other scripts' digits),
// and well-formed ones from a process that does not descend from that
// launcher, make it a parent of its own, which loads only the DLL it
// unpacked itself, never one planted where those values point.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"

namespace {

std::wstring full_path(const std::wstring &path)
{
    wchar_t buffer[4096];
    DWORD length = GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// Every missing level of a fully qualified directory.
void make_directories(const std::wstring &directory)
{
    for (size_t at = directory.find(L'\\', 3); at != std::wstring::npos; at = directory.find(L'\\', at + 1))
        CreateDirectoryW(directory.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(directory.c_str(), nullptr);
}

std::wstring in_digits(const std::wstring &ascii, wchar_t zero)
{
    std::wstring text = ascii;
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(zero + (c - L'0'));
    return text;
}

bool is_base64url(const std::wstring &text)
{
    return text.size() == 11 &&
           text.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
               std::wstring::npos;
}

// A launcher whose application waits for a file: its parent is a live
// launcher process of the same executable for as long as the test needs.
class LiveLauncher {
public:
    explicit LiveLauncher(const RunPlace &place) : go_(place.root + L"\\go")
    {
        RunOptions options = place.options;
        std::wstring report_path = place.root + L"\\live.bin";
        options.set_env[L"TESTAPP_REPORT"] = report_path;
        options.set_env[L"TESTAPP_MODE"] = L"wait";
        options.set_env[L"TESTAPP_GO"] = go_;
        run_ = start_program(launcher_path("trust_app_launcher"), {}, options);
        report = wait_for_report(report_path, L"end");
    }
    ~LiveLauncher()
    {
        write_file(go_, "go");
        finish_program(run_);
    }
    std::wstring pid() const { return std::to_wstring(run_.pid); }
    Report report;

private:
    std::wstring go_;
    StartedProgram run_;
};

TEST(CraftedChildEnvironment, MalformedValuesMakeAParentThatLoadsOnlyItsOwnDll)
{
    RunPlace place = make_run_place(L"crafted");
    {
        LiveLauncher live(place);
        ASSERT_NE(report_value(live.report, L"module"), L"<absent>") << "the live launcher did not start";
        const std::wstring pid = live.pid();

        struct Case {
            const char *what;
            std::wstring parent, time_us, random;
            std::wstring start = L"";  // QUELTA_ONEFILE_START, empty: not set
        } cases[] = {
            {"RANDOM climbing out of TEMP", pid, L"000000", L"\\..\\..\\attacker"},
            {"RANDOM with ..\\ after a name", pid, L"123456", L"x\\..\\..\\..\\evil"},
            {"TIME_US climbing out of TEMP", pid, L"\\..\\..\\other\\", L"AAAAAAAAAAA"},
            {"TIME_US of five digits", pid, L"12345", L"AAAAAAAAAAA"},
            {"TIME_US of seven digits", pid, L"1234567", L"AAAAAAAAAAA"},
            {"TIME_US with a sign", pid, L"+12345", L"AAAAAAAAAAA"},
            {"TIME_US in full-width digits", pid, in_digits(L"123456", 0xFF10), L"AAAAAAAAAAA"},
            {"RANDOM of ten characters", pid, L"123456", L"AAAAAAAAAA"},
            {"RANDOM of twelve characters", pid, L"123456", L"AAAAAAAAAAAA"},
            {"RANDOM with a character outside base64url", pid, L"123456", L"AAAAAAAAAA+"},
            {"RANDOM with a dot", pid, L"123456", L"AAAAAAAAAA."},
            {"PID in Arabic-Indic digits", in_digits(pid, 0x0660), L"123456", L"AAAAAAAAAAA"},
            {"PID in full-width digits", in_digits(pid, 0xFF10), L"123456", L"AAAAAAAAAAA"},
            // TIME is not in the default spec, but a spec may name it.
            {"TIME with path text", pid, L"123456", L"AAAAAAAAAAA", L"1\\..\\..\\x"},
            {"TIME of twenty digits", pid, L"123456", L"AAAAAAAAAAA", L"12345678901234567890"},
            // Values of the right form, naming a directory the caller made: the
            // caller does not descend from the live launcher.
            {"well-formed values of the caller's choice", pid, L"123456", L"AAAAAAAAAAA"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Where a child believing these values would load main.dll from.
            std::wstring planted =
                full_path(place.temp + L"\\onefile_" + c.parent + L"_" + c.time_us + L"_" + c.random);
            ASSERT_FALSE(planted.empty());
            make_directories(planted);
            ASSERT_TRUE(CopyFileW(wine_path(TRUST_APP_DLL).c_str(), (planted + L"\\main.dll").c_str(), FALSE))
                << narrow(planted);

            RunOptions options = place.options;
            std::wstring report_path = place.root + L"\\crafted.bin";
            DeleteFileW(report_path.c_str());
            options.set_env[L"TESTAPP_REPORT"] = report_path;
            options.set_env[L"QUELTA_ONEFILE_PARENT"] = c.parent;
            options.set_env[L"QUELTA_ONEFILE_TIME_US"] = c.time_us;
            options.set_env[L"QUELTA_ONEFILE_RANDOM"] = c.random;
            if (!c.start.empty())
                options.set_env[L"QUELTA_ONEFILE_START"] = c.start;
            DWORD run_pid = 0;
            RunResult r = run_program_with_pid(launcher_path("trust_app_launcher"), {}, options, run_pid);
            Report report = read_report(report_path);

            EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
            std::wstring module = report_value(report, L"module");
            EXPECT_NE(module, planted + L"\\main.dll") << "the planted DLL ran";
            // A parent of its own: its fresh directory, its own id, fresh values.
            std::wstring own = place.temp + L"\\onefile_" + std::to_wstring(run_pid) + L"_";
            EXPECT_EQ(narrow(module.substr(0, own.size())), narrow(own));
            EXPECT_EQ(module, report_value(report, L"dll_path"));
            EXPECT_EQ(report_value(report, L"env.QUELTA_ONEFILE_PARENT"), std::to_wstring(run_pid));
            EXPECT_TRUE(is_base64url(report_value(report, L"env.QUELTA_ONEFILE_RANDOM")));
            remove_test_tree(planted);
        }

        // Even the values the live parent made, copied by a process that does
        // not descend from it, make a parent of its own (its own child, and a
        // launcher its application starts, are children: the role tests).
        RunOptions options = place.options;
        std::wstring report_path = place.root + L"\\genuine.bin";
        options.set_env[L"TESTAPP_REPORT"] = report_path;
        options.set_env[L"QUELTA_ONEFILE_PARENT"] = pid;
        options.set_env[L"QUELTA_ONEFILE_TIME_US"] = report_value(live.report, L"env.QUELTA_ONEFILE_TIME_US");
        options.set_env[L"QUELTA_ONEFILE_RANDOM"] = report_value(live.report, L"env.QUELTA_ONEFILE_RANDOM");
        DWORD copier = 0;
        RunResult r = run_program_with_pid(launcher_path("trust_app_launcher"), {}, options, copier);
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        Report copied = read_report(report_path);
        EXPECT_NE(report_value(copied, L"module"), report_value(live.report, L"module"));
        EXPECT_EQ(report_value(copied, L"env.QUELTA_ONEFILE_PARENT"), std::to_wstring(copier));
    }
    remove_run_place(place);
}


// The launcher started again by the running application descends from the
// parent, so only the values decide: values of a form no parent writes make
// it a parent of its own (its own id as QUELTA_ONEFILE_PARENT, which its
// own child reports); the parent's own values make it a child. A
// QUELTA_ONEFILE_PARENT with a blank or a sign in front used to pass the
// role check and then end the process silently with 3 at the expansion of
// {PID}; a TIME_US of fewer than six digits named a directory no parent
// made.
TEST(CraftedChildEnvironment, ADescendantWithValuesNoParentWritesIsAParentOfItsOwn)
{
    struct Case {
        const char *what;
        const wchar_t *time_us;        // null: the parent's own
        const wchar_t *parent_prefix;  // null: the parent's id as it is
        bool child;
    } cases[] = {
        {"the parent's own values", nullptr, nullptr, true},
        {"TIME_US of one digit", L"1", nullptr, false},
        {"TIME_US of five digits", L"12345", nullptr, false},
        {"PARENT after a blank", nullptr, L" ", false},
        {"PARENT with a plus", nullptr, L"+", false},
        {"PARENT after a tab", nullptr, L"\t", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunPlace place = make_run_place(L"descendant");
        RunOptions options = place.options;
        std::wstring nested = place.root + L"\\nested.bin";
        options.set_env[L"TESTAPP_MODE"] = L"reenter";
        options.set_env[L"TESTAPP_NESTED_REPORT"] = nested;
        if (c.time_us != nullptr)
            options.set_env[L"TESTAPP_NESTED_TIME_US"] = c.time_us;
        if (c.parent_prefix != nullptr)
            options.set_env[L"TESTAPP_NESTED_PARENT_PREFIX"] = c.parent_prefix;
        DWORD outer_pid = 0;
        RunResult r = run_program_with_pid(launcher_path("trust_app_launcher"), {}, options, outer_pid);
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
        Report outer = read_report(place.report), inner = read_report(nested);
        EXPECT_EQ(report_value(outer, L"nested_exit"), L"0");
        std::wstring inner_parent = report_value(inner, L"env.QUELTA_ONEFILE_PARENT");
        if (c.child) {
            EXPECT_EQ(inner_parent, std::to_wstring(outer_pid));
            EXPECT_EQ(report_value(inner, L"dll_path"), report_value(outer, L"dll_path"));
        } else {
            // Its own child reports it as its parent.
            EXPECT_EQ(inner_parent, report_value(inner, L"parent_pid"));
            EXPECT_NE(inner_parent, std::to_wstring(outer_pid));
            EXPECT_NE(report_value(inner, L"dll_path"), report_value(outer, L"dll_path"));
        }
        remove_run_place(place);
    }
}

}  // namespace
