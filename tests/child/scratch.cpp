/*
 * Gives each test an empty directory, known by both a Linux and a Windows path, and removes it
 * afterwards. Links are made and removed by Linux programs, whose success is judged by polling the
 * path.
 */
#include "tests/child/scratch.h"

#include <windows.h>

#include "tests/support/process.h"

#ifndef CHILD_SCRATCH_DIR
#error "CHILD_SCRATCH_DIR: Linux path of a scratch directory in the build tree"
#endif

// Wine starts Linux programs too, but a wait on one may end before it has
// done its work: the caller polls for the outcome it expects.
static bool run_unix_until(const wchar_t *program, const std::vector<std::wstring> &args, const std::wstring &path,
                           bool should_exist)
{
    run_program(program, args);
    // At most 200 pauses of 50 ms, about 10 seconds, before the last check decides.
    for (int i = 0; i < 200 && path_exists(path) != should_exist; ++i)
        Sleep(50);
    return path_exists(path) == should_exist;
}

void ScratchTest::SetUp()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    CreateDirectoryW(wine_path(CHILD_SCRATCH_DIR).c_str(), nullptr);
    root_linux = std::string(CHILD_SCRATCH_DIR) + "/" + prefix_ + info->name();
    root = wine_path(root_linux);
    // CreateDirectoryW fails on an existing directory, so what an earlier run left has to go
    // first.
    remove_test_tree(root);
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr)) << narrow(root);
}

void ScratchTest::TearDown()
{
    for (const std::string &link : unix_links_)
        run_unix_until(L"Z:\\bin\\rm", {L"-f", widen(link)}, wine_path(link), false);
    remove_test_tree(root);
}

bool ScratchTest::make_unix_link(const std::string &target, const std::string &link)
{
    // Noted before ln runs, so TearDown tries to remove the link even when the wait gives up.
    unix_links_.push_back(link);
    return run_unix_until(L"Z:\\bin\\ln", {L"-s", widen(target), widen(link)}, wine_path(link), true);
}
