// TEMP on a file system too small for the application (a tmpfs of a few
// MiB that CTest mounts around this test as the drive Q:, see small_fs.sh;
// through its mount point under Z: the launcher would refuse it, as it
// refuses a junction on the way to TEMP): the parent's
// write fails, it reports the write failure with the system's code and
// text, removes what it had unpacked, ends with exit code 2, and does not
// hang.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/hard/hard_support.h"
#include "tests/support/exit_codes.h"
#include "tests/support/process.h"

namespace {

TEST(DiskFull, TheWriteFailureIsReportedWithTheSystemsTextAndExitCodeTwo)
{
    std::wstring fs = wine_path(HARD_SMALL_FS);
    if (!path_exists(fs + L"\\mounted")) {
        std::string reason = read_file(fs + L"\\refused");
        GTEST_SKIP() << "no small file system to fill: "
                     << (reason.empty() ? std::string("the mount fixture did not run") : reason);
    }
    std::wstring temp = L"Q:\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    RunOptions options;
    options.set_env = {{L"TEMP", temp}, {L"TMP", temp}};
    options.timeout_ms = 120000;
    RunResult r = run_program(wine_path(HARD_BIN_DIR "/hard_full.exe"), {}, options);
    ASSERT_FALSE(r.timed_out) << "the launcher hung on a full disk";
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error, couldn't unpack file to target path. ([Error 112] " + system_text(ERROR_DISK_FULL) + ")\r\n");

    // The failing parent takes its target directory with it.
    EXPECT_EQ(directory_names(temp).size(), 0u);
}

}  // namespace
