// Launchers nested in each other's applications: every parent counts one
// level more in QUELTA_ONEFILE_NESTING and a ninth level is refused, so a
// chain of launchers that each take the parent role comes to an end.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"
#include "tests/support/lines.h"

namespace {

const char refusal[] = "Error, launchers are nested 8 deep, not starting another one.\n";

TEST(Nesting, EachParentCountsOneLevelAndANinthIsRefused)
{
    struct Case {
        const wchar_t *inherited;  // null: not set
        DWORD exit_code;
        const wchar_t *seen;  // what the application sees; null: it never runs
    } cases[] = {
        {nullptr, 0, L"1"},
        {L"0", 0, L"1"},
        {L"7", 0, L"8"},
        {L"07", 0, L"8"},
        {L"8", 2, nullptr},
        {L"12", 2, nullptr},
        {L"99999999999999999999", 2, nullptr},
        {L"0000000000000000000007", 0, L"8"},
        // Another form counts as no nesting.
        {L"-5", 0, L"1"},
        {L"abc", 0, L"1"},
        {L"7 ", 0, L"1"},
        {L"\x0668", 0, L"1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inherited ? narrow(c.inherited) : "(not set)");
        RunPlace place = make_run_place(L"nesting");
        RunOptions options = place.options;
        if (c.inherited != nullptr)
            options.set_env[L"QUELTA_ONEFILE_NESTING"] = c.inherited;
        else
            options.unset_env.push_back(L"QUELTA_ONEFILE_NESTING");
        RunResult r = run_program(launcher_path("trust_app_launcher"), {}, options);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        if (c.seen != nullptr) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(report_value(read_report(place.report), L"env.QUELTA_ONEFILE_NESTING"), c.seen);
        } else {
            EXPECT_EQ(r.out, crlf(refusal));
            EXPECT_FALSE(path_exists(place.report)) << "the application ran";
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(directory_names(place.temp).size(), 0u);
        remove_run_place(place);
    }
}

// Each application starts the launcher again as a parent of its own, as a
// child that can't recognise its parent would: eight levels run, the ninth
// refuses, and every level ends.
TEST(Nesting, AChainOfParentsEndsAtTheNinthLevel)
{
    RunPlace place = make_run_place(L"chain");
    const std::wstring chain = place.root + L"\\chain";
    ASSERT_TRUE(CreateDirectoryW(chain.c_str(), nullptr));
    RunOptions options = place.options;
    options.set_env[L"TESTAPP_MODE"] = L"chain";
    options.set_env[L"TESTAPP_CHAIN_DIR"] = chain;
    options.unset_env.push_back(L"QUELTA_ONEFILE_NESTING");
    options.timeout_ms = 240000;
    RunResult r = run_program(launcher_path("trust_app_launcher"), {}, options);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, crlf(refusal));

    for (int level = 1; level <= 8; ++level) {
        SCOPED_TRACE(level);
        std::wstring report_path = level == 1 ? place.report : chain + L"\\level" + std::to_wstring(level) + L".bin";
        Report report = read_report(report_path);
        EXPECT_EQ(report_value(report, L"env.QUELTA_ONEFILE_NESTING"), std::to_wstring(level));
        EXPECT_EQ(report_value(report, L"nested_exit"), level == 8 ? L"2" : L"0");
    }
    EXPECT_FALSE(path_exists(chain + L"\\level9.bin"));
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
    remove_run_place(place);
}

}  // namespace
