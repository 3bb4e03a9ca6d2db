// The sweep of stale target directories: the name and trust rules on their
// own, the sweep in process (liveness, concurrent sweepers, the elevated
// rule), and whole runs of packed launchers on a TEMP laid out with stale
// trees, a live one, a link, a file, near misses and a held directory.
//
// Wine gives every process an elevated token (TokenElevation 1, integrity
// High) but keeps no mandatory label, neither on a process nor on a
// directory (setting one fails with access denied; one in
// CreateDirectoryW's descriptor is dropped): the launcher then lets the
// owner stand alone, and its runs here take stale trees without any
// override. child_sweep_probe, the same launcher with
// sweep_elevation_override = 0, shows the rules for a token that is not
// elevated wherever the tests run, and the label rule is shown on
// descriptors built in memory. Wine also reports the user as the owner of
// every file whatever is set, so a directory owned by someone else can't
// be made here.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "child/sweep.h"
#include "platform/system_library.h"
#include "tests/child/scratch.h"
#include "tests/support/process.h"
#include "tests/support/report.h"

#ifndef CHILD_HELPER_PROGRAM
#error "CHILD_HELPER_PROGRAM: Linux path of helper_program.exe"
#endif
#ifndef CHILD_LAUNCHERS
#error "CHILD_LAUNCHERS: Linux directory of the packed test launchers"
#endif

static std::wstring launcher(const char *name)
{
    return wine_path(std::string(CHILD_LAUNCHERS) + "/" + name + ".exe");
}

TEST(SweepNames, OnlyTheTargetDirectoryFormIsTaken)
{
    struct Case {
        const wchar_t *name;
        bool taken;
        DWORD pid;
    } cases[] = {
        {L"onefile_1234_123456_AbCdEfGhIjK", true, 1234},
        {L"onefile_0_000000_-_-_-_-_-_-", true, 0},
        {L"onefile_4294967295_999999_zzzzzzzzzzz", true, 4294967295u},
        {L"onefile_007_123456_AAAAAAAAAAA", true, 7},
        {L"onefile_4294967296_123456_AAAAAAAAAAA", false, 0},  // beyond 32 bits
        {L"onefile_12345678901_123456_AAAAAAAAAAA", false, 0},
        {L"onefile__123456_AAAAAAAAAAA", false, 0},     // no process id
        {L"onefile_12_12345_AAAAAAAAAAA", false, 0},    // 5 digits
        {L"onefile_12_1234567_AAAAAAAAAAA", false, 0},  // 7 digits
        {L"onefile_12_123456_AAAAAAAAAA", false, 0},    // 10 characters
        {L"onefile_12_123456_AAAAAAAAAAAA", false, 0},  // 12 characters
        {L"onefile_12_123456_AAAAA.AAAAA", false, 0},   // not base64url
        {L"onefile_12_123456_AAAAA+AAAAA", false, 0},
        {L"onefile_12_123456_AAAAA=AAAAA", false, 0},
        {L"onefile_12_12a456_AAAAAAAAAAA", false, 0},
        {L"onefile_1\u0662_123456_AAAAAAAAAAA", false, 0},  // an Arabic-Indic digit
        {L"onefile_12-123456_AAAAAAAAAAA", false, 0},
        {L"ONEFILE_12_123456_AAAAAAAAAAA", false, 0},
        {L"onefile_12_123456_AAAAAAAAAAA.txt", false, 0},
        {L"xonefile_12_123456_AAAAAAAAAAA", false, 0},
        {L"onefile_12_123456_", false, 0},
        {L"onefile_", false, 0},
    };
    for (const Case &c : cases) {
        DWORD pid = 0xDEAD;
        bool taken = stale_directory_process_id(c.name, &pid);
        EXPECT_EQ(taken, c.taken) << narrow(c.name);
        if (c.taken) {
            EXPECT_EQ(pid, c.pid) << narrow(c.name);
        }
    }
}

// Descriptors as SDDL, parsed by the system: the owner must be the token's
// default owner or user; an elevated sweep also needs a High (or System)
// label with no-write-up that files and folders inherit.
TEST(SweepTrust, OwnerAndLabelDecide)
{
    PSID default_owner = nullptr, user = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &default_owner));
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1000", &user));
    struct Case {
        const wchar_t *sddl;
        bool unelevated, elevated;
    } cases[] = {
        {L"O:BAS:(ML;OICI;NW;;;HI)", true, true},
        {L"O:S-1-5-21-1-2-3-1000S:(ML;OICI;NW;;;HI)", true, true},
        {L"O:S-1-5-21-1-2-3-1000S:(ML;OICI;NWNR;;;SI)", true, true},
        {L"O:S-1-5-21-1-2-3-1000", true, false},                       // no label
        {L"O:S-1-5-21-1-2-3-1000S:(ML;OICI;NW;;;ME)", true, false},    // a medium process can set it
        {L"O:S-1-5-21-1-2-3-1000S:(ML;OICI;NR;;;HI)", true, false},    // writing up allowed
        {L"O:S-1-5-21-1-2-3-1000S:(ML;;NW;;;HI)", true, false},        // not inherited
        {L"O:S-1-5-21-1-2-3-1000S:(ML;CI;NW;;;HI)", true, false},      // files don't inherit it
        {L"O:S-1-5-21-1-2-3-1000S:(ML;OICIIO;NW;;;HI)", true, false},  // not on the directory
        {L"O:S-1-5-21-1-2-3-1000S:(AU;SA;FA;;;WD)(ML;OICI;NW;;;HI)", true, true},
        {L"O:S-1-5-21-1-2-3-1001S:(ML;OICI;NW;;;HI)", false, false},  // another user
        {L"O:SYS:(ML;OICI;NW;;;HI)", false, false},
        {L"O:WDS:(ML;OICI;NW;;;HI)", false, false},
    };
    for (const Case &c : cases) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, nullptr))
            << narrow(c.sddl);
        PSID owner = nullptr;
        BOOL defaulted = FALSE, present = FALSE;
        PACL sacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
        ASSERT_TRUE(GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted));
        for (bool elevated : {false, true}) {
            sweep_identity identity = {static_cast<const SID *>(default_owner), static_cast<const SID *>(user),
                                       elevated};
            EXPECT_EQ(sweep_trusts_descriptor(static_cast<const SID *>(owner), present ? sacl : nullptr, &identity),
                      elevated ? c.elevated : c.unelevated)
                << narrow(c.sddl) << (elevated ? " elevated" : " not elevated");
        }
        LocalFree(sd);
    }
    // Damaged ACLs end the walk, never read past their size.
    BYTE bytes[64] = {};
    ACL *acl = reinterpret_cast<ACL *>(bytes);
    acl->AclRevision = ACL_REVISION;
    acl->AclSize = sizeof(ACL) + 4;
    acl->AceCount = 3;
    bytes[sizeof(ACL)] = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    bytes[sizeof(ACL) + 2] = 40;  // larger than the ACL
    sweep_identity identity = {static_cast<const SID *>(default_owner), static_cast<const SID *>(user), true};
    EXPECT_FALSE(sweep_trusts_descriptor(static_cast<const SID *>(user), acl, &identity));
    LocalFree(default_owner);
    LocalFree(user);
}

static std::wstring stale_name(DWORD pid, const wchar_t *rest)
{
    return L"onefile_" + std::to_wstring(pid) + L"_" + rest;
}

// A process that has ended, and its id. With kept, a handle keeps the id
// taken. (Without one, Wine too keeps the id of an ended process openable
// for a while; the sweep then sees a process that has ended. Once the id is
// free, any new process or thread may get it, and the tree would then be a
// live process's: a test that takes longer than a moment, or starts
// processes before its sweep, keeps a handle.)
static DWORD ended_process(HANDLE *kept)
{
    StartedProgram p = start_program(wine_path(CHILD_HELPER_PROGRAM), {L"exit", L"0"});
    DWORD pid = p.pid;
    if (kept != nullptr) {
        *kept = OpenProcess(SYNCHRONIZE, FALSE, pid);
        EXPECT_NE(*kept, nullptr);
    }
    finish_program(p);
    return pid;
}

// An id that no process has: OpenProcess fails with ERROR_INVALID_PARAMETER.
static const DWORD no_process = 4000000000u;

class Sweep : public ScratchTest {
protected:
    Sweep() : ScratchTest("sweep_") {}
    std::wstring temp, outside;
    std::vector<HANDLE> held;
    wchar_t saved_temp[MAX_PATH] = {}, saved_tmp[MAX_PATH] = {};

    void SetUp() override
    {
        ScratchTest::SetUp();
        if (HasFatalFailure())
            return;
        temp = root + L"\\temp";
        outside = root + L"\\outside";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        GetEnvironmentVariableW(L"TEMP", saved_temp, MAX_PATH);
        GetEnvironmentVariableW(L"TMP", saved_tmp, MAX_PATH);
    }
    void TearDown() override
    {
        sweep_elevation_override = -1;
        sweep_open_process = OpenProcess;
        SetEnvironmentVariableW(L"TEMP", saved_temp);
        SetEnvironmentVariableW(L"TMP", saved_tmp);
        for (HANDLE h : held)
            CloseHandle(h);
        ScratchTest::TearDown();
    }

    // An ended process whose id a handle keeps taken until the test ends.
    DWORD held_ended_process()
    {
        HANDLE kept = nullptr;
        DWORD pid = ended_process(&kept);
        held.push_back(kept);
        return pid;
    }

    // This process's own sweep looks into the test's TEMP.
    void use_temp()
    {
        SetEnvironmentVariableW(L"TEMP", temp.c_str());
        SetEnvironmentVariableW(L"TMP", temp.c_str());
    }

    RunOptions options(const std::wstring &report) const
    {
        RunOptions o;
        o.set_env[L"TEMP"] = temp;
        o.set_env[L"TMP"] = temp;
        o.set_env[L"TESTAPP_REPORT"] = report;
        return o;
    }

    // A tree as a launcher leaves it: files at two levels.
    void make_tree(const std::wstring &path) const
    {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << narrow(path);
        ASSERT_TRUE(CreateDirectoryW((path + L"\\data").c_str(), nullptr));
        write_file(path + L"\\main.dll", "dll");
        write_file(path + L"\\data\\payload.txt", "payload");
    }

    // What TEMP holds now, sorted.
    std::vector<std::wstring> temp_names() const
    {
        std::vector<std::wstring> names = directory_names(temp);
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Liveness in process: an id no process has, an ended process whose id a
// handle still keeps, and a live process (this one).
TEST_F(Sweep, ProcessesThatEndedLoseTheirDirectoriesLiveOnesKeepThem)
{
    DWORD zombie_pid = held_ended_process();
    HANDLE none = OpenProcess(SYNCHRONIZE, FALSE, no_process);
    ASSERT_EQ(none, nullptr);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::wstring gone = stale_name(no_process, L"123456_AAAAAAAAAAA");
    std::wstring ended = stale_name(zombie_pid, L"123456_BBBBBBBBBBB");
    std::wstring also_ended = stale_name(ended_process(nullptr), L"123456_DDDDDDDDDDD");
    std::wstring live = stale_name(GetCurrentProcessId(), L"123456_CCCCCCCCCCC");
    for (const std::wstring &name : {gone, ended, also_ended, live})
        make_tree(temp + L"\\" + name);

    use_temp();
    sweep_elevation_override = 0;
    EXPECT_EQ(sweep_stale_directories(), 3);
    EXPECT_EQ(temp_names(), std::vector<std::wstring>{live});
    EXPECT_EQ(read_file(temp + L"\\" + live + L"\\data\\payload.txt"), "payload");
}

// A process that can't be opened for any reason but an unknown id (87)
// may still run: its directory stays. Wine opens every process, so a
// stand-in for OpenProcess gives those failures; the rows with the real
// call are those of ProcessesThatEndedLoseTheirDirectoriesLiveOnesKeepThem.
static DWORD open_process_error;
static HANDLE WINAPI failing_open_process(DWORD, BOOL, DWORD)
{
    SetLastError(open_process_error);
    return nullptr;
}

TEST_F(Sweep, AProcessThatCantBeOpenedIsGoneOnlyForAnUnknownId)
{
    struct Case {
        DWORD error;
        bool gone;
    } cases[] = {
        {ERROR_INVALID_PARAMETER, true},
        {ERROR_ACCESS_DENIED, false},
        {ERROR_NOT_ENOUGH_MEMORY, false},
        {ERROR_GEN_FAILURE, false},
    };
    use_temp();
    sweep_elevation_override = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("OpenProcess failing with " + std::to_string(c.error));
        std::wstring name = stale_name(no_process, L"123456_AAAAAAAAAAA");
        make_tree(temp + L"\\" + name);
        open_process_error = c.error;
        sweep_open_process = failing_open_process;
        EXPECT_EQ(sweep_process_is_gone(no_process), c.gone);
        int taken = sweep_stale_directories();
        sweep_open_process = OpenProcess;
        EXPECT_EQ(taken, c.gone ? 1 : 0);
        EXPECT_EQ(path_exists(temp + L"\\" + name), !c.gone);
        remove_test_tree(temp + L"\\" + name);
    }
}

// An elevated sweep takes only what carries the High label. Wine keeps no
// label, so there only the refusal can be seen; where the system keeps one
// the same directory, labelled, is taken.
TEST_F(Sweep, ElevatedSweepTakesOnlyLabelledDirectories)
{
    std::wstring name = stale_name(ended_process(nullptr), L"654321_AAAAAAAAAAA");
    std::wstring path = temp + L"\\" + name;
    make_tree(path);
    use_temp();
    sweep_elevation_override = 1;
    EXPECT_EQ(sweep_stale_directories(), 0);
    EXPECT_EQ(read_file(path + L"\\data\\payload.txt"), "payload");

    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;OICI;NW;;;HI)", SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted);
    DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                        LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl);
    LocalFree(sd);
    if (error != ERROR_SUCCESS) {
        std::cout << "not covered here: this system keeps no mandatory label on a directory (error " << error
                  << "; Wine 8 refuses with 5), the labelled case is shown on descriptors only\n";
        return;
    }
    EXPECT_EQ(sweep_stale_directories(), 1);
    EXPECT_EQ(temp_names(), std::vector<std::wstring>{});
}

// Two sweepers at once: each tree is taken by exactly one of them (the
// counts add up to the number of trees) and all of them are gone.
TEST_F(Sweep, ConcurrentSweepsTakeEachTreeOnce)
{
    DWORD dead = held_ended_process();
    use_temp();
    sweep_elevation_override = 0;
    // The sweep's token and descriptor calls come from KERNELBASE.
    ASSERT_NE(system_function(L"kernelbase.dll", "GetKernelObjectSecurity"), nullptr);
    const int trees = 60;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < trees; ++i) {
            wchar_t rest[32];
            swprintf(rest, 32, L"%06d_AAAAAAAAAAA", i);
            make_tree(temp + L"\\" + stale_name(dead, rest));
        }
        int counts[2] = {0, 0};
        std::thread first([&] { counts[0] = sweep_stale_directories(); });
        std::thread second([&] { counts[1] = sweep_stale_directories(); });
        first.join();
        second.join();
        EXPECT_EQ(counts[0] + counts[1], trees) << "round " << round;
        EXPECT_EQ(temp_names().size(), 0u) << "round " << round;
    }
}

// A tree whose file is in use: Windows refuses to rename its directory,
// Wine renames it and then can't delete the file. Either way the file
// stays while it is in use, and a later sweep (the first sweeper having
// ended) removes what is left.
TEST_F(Sweep, TreeInUseIsFinishedByALaterLauncher)
{
    std::wstring name = stale_name(held_ended_process(), L"111111_AAAAAAAAAAA");
    make_tree(temp + L"\\" + name);
    HANDLE in_use = CreateFileW((temp + L"\\" + name + L"\\data\\payload.txt").c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
    std::wstring report = root + L"\\report.bin";
    RunResult r = run_program(launcher("child_sweep_probe"), {}, options(report));
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    char bytes[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(in_use, bytes, sizeof bytes, &got, nullptr));
    EXPECT_EQ(std::string(bytes, got), "payload");
    std::vector<std::wstring> left = temp_names();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(path_exists(temp + L"\\" + left[0] + L"\\data\\payload.txt"));
    CloseHandle(in_use);

    r = run_program(launcher("child_sweep_probe"), {}, options(report));
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(temp_names(), std::vector<std::wstring>{});
}

// Whether this system labels processes (Windows does, Wine doesn't).
static bool system_labels_processes()
{
    PACL labels = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                        &labels, &sd) != ERROR_SUCCESS)
        return false;
    bool labelled = labels != nullptr && labels->AceCount > 0;
    LocalFree(sd);
    return labelled;
}

// Whole runs on one TEMP: the launcher as it ships, without any override
// (an elevated token where processes carry labels keeps them all: these
// directories carry none; elsewhere, as under Wine, it takes exactly the
// stale trees), then the probe, which must take exactly those.
TEST_F(Sweep, PackedLaunchersTakeOnlyStaleTreesOfTheirOwn)
{
    DWORD zombie_pid = held_ended_process();
    DWORD dead = held_ended_process();
    std::vector<std::wstring> stale = {
        stale_name(dead, L"000001_AAAAAAAAAAA"),
        stale_name(zombie_pid, L"000002_a-b_c-d_e-f"),
        stale_name(no_process, L"000003_zzzzzzzzzzz"),
    };
    for (const std::wstring &name : stale)
        make_tree(temp + L"\\" + name);

    std::vector<std::wstring> kept;
    auto keep_tree = [&](const std::wstring &name) {
        make_tree(temp + L"\\" + name);
        kept.push_back(name);
    };
    keep_tree(stale_name(GetCurrentProcessId(), L"000004_AAAAAAAAAAA"));  // a live process
    for (const wchar_t *rest : {L"12345_AAAAAAAAAAA", L"1234567_AAAAAAAAAAA", L"123456_AAAAAAAAAA",
                                L"123456_AAAAAAAAAAAA", L"123456_AAAAA.AAAAA", L"123456_AAAAA=AAAAA"})
        keep_tree(stale_name(dead, rest));
    keep_tree(L"onefile__123456_AAAAAAAAAAA");
    keep_tree(L"ONEFILE_" + std::to_wstring(dead) + L"_123456_AAAAAAAAAAA");

    // A file of a stale name; a link of a stale name to a directory
    // outside TEMP, whose files must stay untouched.
    std::wstring file = stale_name(dead, L"000005_AAAAAAAAAAA");
    write_file(temp + L"\\" + file, "a file");
    kept.push_back(file);
    make_tree(outside);
    std::wstring link = stale_name(dead, L"000006_AAAAAAAAAAA");
    ASSERT_TRUE(make_unix_link(root_linux + "/outside", root_linux + "/temp/" + narrow(link)));
    DWORD attributes = GetFileAttributesW((temp + L"\\" + link).c_str());
    ASSERT_EQ(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
              static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    kept.push_back(link);

    // A stale tree that someone holds open without delete sharing.
    std::wstring held_name = stale_name(dead, L"000007_AAAAAAAAAAA");
    keep_tree(held_name);
    HANDLE holder = CreateFileW((temp + L"\\" + held_name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    held.push_back(holder);

    // A directory of a stale name owned by someone else, where the system
    // keeps such an owner (Wine reports the user whatever was set).
    std::wstring foreign = stale_name(dead, L"000008_AAAAAAAAAAA");
    make_tree(temp + L"\\" + foreign);
    PSID system_sid = nullptr;
    ConvertStringSidToSidW(L"S-1-5-18", &system_sid);
    SetNamedSecurityInfoW(const_cast<wchar_t *>((temp + L"\\" + foreign).c_str()), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION, system_sid, nullptr, nullptr, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    GetNamedSecurityInfoW((temp + L"\\" + foreign).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                          nullptr, nullptr, nullptr, &sd);
    bool foreign_owner = owner != nullptr && EqualSid(owner, system_sid);
    LocalFree(sd);
    LocalFree(system_sid);
    if (foreign_owner)
        kept.push_back(foreign);
    else
        stale.push_back(foreign);

    std::vector<std::wstring> everything = kept;
    everything.insert(everything.end(), stale.begin(), stale.end());
    std::sort(everything.begin(), everything.end());
    std::sort(kept.begin(), kept.end());

    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    CloseHandle(token);
    std::wstring report = root + L"\\report.bin";
    bool label_rule = elevation.TokenIsElevated && system_labels_processes();
    RunResult shipped = run_program(launcher("child_report"), {}, options(report));
    ASSERT_EQ(shipped.exit_code, 0u) << shipped.out << shipped.err;
    EXPECT_EQ(shipped.out + shipped.err, "");
    if (label_rule) {
        EXPECT_EQ(temp_names(), everything) << "an elevated launcher took a directory without the High label";
    } else {
        EXPECT_EQ(temp_names(), kept) << "the launcher without any override";
    }

    RunResult r = run_program(launcher("child_sweep_probe"), {}, options(report));
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(temp_names(), kept);
    for (const std::wstring &name : kept) {
        if (name != file && name != link) {
            EXPECT_EQ(read_file(temp + L"\\" + name + L"\\data\\payload.txt"), "payload") << narrow(name);
        }
    }
    EXPECT_EQ(read_file(temp + L"\\" + file), "a file");
    EXPECT_EQ(read_file(outside + L"\\main.dll"), "dll");
    EXPECT_EQ(read_file(outside + L"\\data\\payload.txt"), "payload");
    EXPECT_EQ(directory_names(outside).size(), 2u);
    if (!foreign_owner)
        std::cout << "not covered here: a directory owned by someone else (this system reports the user as the "
                     "owner whatever was set; the owner rule is shown on descriptors)\n";
}

// Two launchers started at once on the same stale trees: both run cleanly
// and every tree is gone.
TEST_F(Sweep, TwoLaunchersSweepingAtOnce)
{
    DWORD dead = held_ended_process();
    for (int i = 0; i < 60; ++i) {
        wchar_t rest[32];
        swprintf(rest, 32, L"%06d_AAAAAAAAAAA", i);
        make_tree(temp + L"\\" + stale_name(dead, rest));
    }
    StartedProgram first = start_program(launcher("child_sweep_probe"), {}, options(root + L"\\first.bin"));
    StartedProgram second = start_program(launcher("child_sweep_probe"), {}, options(root + L"\\second.bin"));
    RunResult a = finish_program(first);
    RunResult b = finish_program(second);
    EXPECT_EQ(a.exit_code, 0u) << a.out << a.err;
    EXPECT_EQ(b.exit_code, 0u) << b.out << b.err;
    EXPECT_EQ(a.out + a.err + b.out + b.err, "");
    EXPECT_EQ(temp_names(), std::vector<std::wstring>{});
}

// The sweep runs while the child runs: the stale trees are gone while the
// application still waits, beside the run's own target directory.
TEST_F(Sweep, SweepRunsWhileTheChildRuns)
{
    DWORD dead = held_ended_process();
    std::vector<std::wstring> stale = {stale_name(dead, L"000001_AAAAAAAAAAA"),
                                       stale_name(dead, L"000002_AAAAAAAAAAA")};
    for (const std::wstring &name : stale)
        make_tree(temp + L"\\" + name);
    std::wstring go = root + L"\\go";
    RunOptions o = options(root + L"\\report.bin");
    o.set_env[L"TESTAPP_MODE"] = L"wait";
    o.set_env[L"TESTAPP_GO"] = go;
    StartedProgram run = start_program(launcher("child_sweep_probe"), {}, o);

    auto stale_left = [&] {
        std::vector<std::wstring> names = temp_names();
        return std::count_if(stale.begin(), stale.end(), [&](const std::wstring &name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    };
    // A stale tree is first renamed to a name of the sweeper's own
    // (onefile_PID_000000_sweepN) and then removed: wait for both steps.
    for (int i = 0; i < 400 && (stale_left() > 0 || temp_names().size() > 1); ++i)
        Sleep(50);
    EXPECT_EQ(stale_left(), 0);
    std::vector<std::wstring> during = temp_names();
    ASSERT_EQ(during.size(), 1u) << "the run's own target directory only";
    EXPECT_EQ(during[0].rfind(L"onefile_" + std::to_wstring(run.pid) + L"_", 0), 0u) << narrow(during[0]);
    EXPECT_EQ(during[0].find(L"_sweep"), std::wstring::npos) << narrow(during[0]);
    EXPECT_EQ(WaitForSingleObject(run.process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child waits for go";

    write_file(go, "go");
    RunResult r = finish_program(run);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(temp_names(), std::vector<std::wstring>{});
}

// A parent killed from outside (TerminateProcess, as a kill -9 of Wine's
// process or the task manager would) leaves its tree; its child ends with
// it (the job). The next run of the launcher as it ships, without any
// override, removes that tree while its own child runs.
TEST_F(Sweep, TreeOfAKilledParentGoesWithTheNextRun)
{
    if (system_labels_processes()) {
        GTEST_SKIP() << "an elevated launcher takes only labelled trees here; the labelled case is shown on "
                        "descriptors (ElevatedSweepTakesOnlyLabelledDirectories)";
    }
    std::wstring report = root + L"\\killed.bin";
    RunOptions o = options(report);
    o.set_env[L"TESTAPP_MODE"] = L"wait";
    o.set_env[L"TESTAPP_GO"] = root + L"\\never";
    StartedProgram killed = start_program(launcher("child_report"), {}, o);
    Report seen = wait_for_report(report, L"end");
    ASSERT_TRUE(report_complete(seen));
    DWORD child_pid = wcstoul(report_value(seen, L"pid").c_str(), nullptr, 10);
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, child_pid);
    ASSERT_NE(child, nullptr);
    std::vector<std::wstring> left = temp_names();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(L"onefile_" + std::to_wstring(killed.pid) + L"_", 0), 0u) << narrow(left[0]);

    // Held, so that the killed parent's id is not given to another
    // process before the next run's sweep looks at it.
    HANDLE killed_held = OpenProcess(SYNCHRONIZE, FALSE, killed.pid);
    EXPECT_NE(killed_held, nullptr);
    if (killed_held != nullptr)
        held.push_back(killed_held);
    TerminateProcess(killed.process, 9);
    finish_program(killed);
    EXPECT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0) << "the child ends with its parent";
    CloseHandle(child);
    ASSERT_EQ(temp_names(), left) << "a killed parent removes nothing";
    EXPECT_TRUE(path_exists(temp + L"\\" + left[0] + L"\\main.dll"));

    RunResult next = run_program(launcher("child_report"), {}, options(root + L"\\next.bin"));
    EXPECT_EQ(next.exit_code, 0u) << next.out << next.err;
    EXPECT_EQ(temp_names(), std::vector<std::wstring>{});
}
