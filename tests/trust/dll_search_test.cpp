// The DLL search that the application finds in run_code: a plain
// LoadLibraryW finds the application's own packaged DLLs (the target
// directory is a user directory of the search) and the system's, never a
// DLL beside the launcher (a Downloads folder), in the current directory or
// on PATH.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"

namespace {

TEST(ApplicationDllSearch, PlainLoadFindsThePackagedDllAndNothingPlanted)
{
    RunPlace place = make_run_place(L"dll_search");
    const std::wstring downloads = place.root + L"\\downloads", work = place.root + L"\\work",
                       on_path = place.root + L"\\on path";
    for (const std::wstring &directory : {downloads, work, on_path})
        ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    const std::wstring launcher = downloads + L"\\trust_app.exe";
    ASSERT_TRUE(CopyFileW(launcher_path("trust_app_launcher").c_str(), launcher.c_str(), FALSE));
    // Copies of a harmless DLL under the names the application asks for.
    const std::wstring plugin = wine_path(TRUST_PLUGIN_DLL);
    const std::pair<std::wstring, const wchar_t *> planted[] = {
        {downloads, L"plugin.dll"},          {downloads, L"beside_launcher.dll"}, {work, L"plugin.dll"},
        {work, L"in_current_directory.dll"}, {on_path, L"on_path.dll"},
    };
    for (const auto &p : planted)
        ASSERT_TRUE(CopyFileW(plugin.c_str(), (p.first + L"\\" + p.second).c_str(), FALSE));

    RunOptions options = place.options;
    options.current_directory = work;
    wchar_t path[32768];
    GetEnvironmentVariableW(L"PATH", path, 32768);
    options.set_env[L"PATH"] = on_path + L";" + path;
    options.set_env[L"TESTAPP_LOAD"] =
        L"plugin.dll;beside_launcher.dll;in_current_directory.dll;on_path.dll;version.dll";
    RunResult r = run_program(launcher, {}, options);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    Report report = read_report(place.report);

    std::wstring target = directory_of(report_value(report, L"dll_path"));
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    struct Case {
        const wchar_t *name;
        std::wstring loaded;
    } cases[] = {
        {L"plugin.dll", target + L"\\plugin.dll"},
        {L"beside_launcher.dll", L"error 126"},
        {L"in_current_directory.dll", L"error 126"},
        {L"on_path.dll", L"error 126"},
        {L"version.dll", std::wstring(system) + L"\\version.dll"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(narrow(report_value(report, std::wstring(L"load.") + c.name)), narrow(c.loaded));
    }
    remove_run_place(place);
}

}  // namespace
