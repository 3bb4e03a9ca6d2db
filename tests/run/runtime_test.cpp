// The runtime guide's claims (docs/runtime.md), each a row, in both modes:
// GetModuleFileNameW(NULL) names the launcher and the tree is found through
// dll_path or QUELTA_ONEFILE_TARGET_DIRECTORY; resources are main.dll's
// (its own module handle finds them, GetModuleHandle(NULL) does not); a
// load by name finds the tree's DLL with a plain LoadLibraryW and with
// USER_DIRS | SYSTEM32, while DEFAULT_DIRS prefers a DLL planted beside the
// launcher.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "tests/run/run_support.h"

namespace {

std::map<std::string, std::string> key_values(const std::string &text)
{
    std::map<std::string, std::string> values;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at), equals = text.find('=', at);
        if (end == std::string::npos || equals > end)
            break;
        values[text.substr(at, equals - at)] = text.substr(equals + 1, end - equals - 1);
        at = end + 1;
    }
    return values;
}

TEST(RuntimeGuide, WhatTheApplicationSees)
{
    for (const char *name : {"run_runtime", "run_runtime_reuse"}) {
        SCOPED_TRACE(name);
        RunScratch scratch = make_scratch(L"run_runtime");
        // The launcher in a folder of its own, with same-named DLLs beside it.
        std::wstring downloads = scratch.root + L"\\downloads", launcher = downloads + L"\\app.exe";
        ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(run_launcher(name).c_str(), launcher.c_str(), FALSE));
        for (const wchar_t *planted : {L"planted_plain.dll", L"planted_user.dll", L"planted_default.dll"})
            ASSERT_TRUE(CopyFileW(wine_path(RUN_DEPENDENCY_DLL).c_str(), (downloads + L"\\" + planted).c_str(), FALSE));

        RunResult r = run_program(launcher, {}, scratch.options);
        ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
        std::map<std::string, std::string> seen = key_values(r.out);
        std::string tree = seen["tree"], beside = narrow(downloads);
        EXPECT_EQ(seen["exe"], narrow(launcher));
        EXPECT_EQ(seen["target"], tree);
        EXPECT_EQ(seen["resource.null"].find("error "), 0u) << seen["resource.null"];
        EXPECT_EQ(seen["resource.image_base"], "a string of main.dll");
        EXPECT_EQ(seen["resource.from_address"], "a string of main.dll");
        EXPECT_EQ(seen["load.plain"], tree + "\\planted_plain.dll");
        EXPECT_EQ(seen["load.user_dirs"], tree + "\\planted_user.dll");
        EXPECT_EQ(seen["load.default_dirs"], beside + "\\planted_default.dll") << "the unsafe flag";
        remove_scratch(scratch);
    }
}

}  // namespace
