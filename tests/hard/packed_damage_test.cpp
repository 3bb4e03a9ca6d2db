// Damaged attached data through real packed launchers (quelta-pack
// --data-in, packed by packed_damage.sh from the variants that
// hard_variants writes): every launcher, parent and child, ends with a row
// of the failure table and its exit code, or runs the application DLL and
// ends with its code, cleaning up after itself; none crashes or hangs.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/hard/damage_oracle.h"
#include "tests/hard/damage_variants.h"
#include "tests/hard/hard_support.h"
#include "tests/support/exit_codes.h"
#include "tests/support/file_listing.h"
#include "tests/support/process.h"

namespace {

const DWORD app_exit_code = 42;  // what the tiny application returns

enum Ending { PARENT_ENDING, LOAD_FAILURE, ENTRY_FAILURE, APPLICATION_RAN };

bool starts_with(const std::string &text, const std::string &head)
{
    return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Target directories of this run's length, for each PID length the system
// could give: only names at the path limit tell them apart.
std::vector<std::wstring> example_targets(const std::wstring &temp)
{
    std::vector<std::wstring> out;
    for (size_t digits : {1, 10})
        out.push_back(temp + L"\\onefile_" + std::wstring(digits, L'1') + L"_123456_abcdefghijk");
    return out;
}

// What is wrong with a launcher run on data, or nothing.
std::string judge_launcher(const std::string &data, const std::wstring &temp, const std::string &dll,
                           const RunResult &r, std::string &ending)
{
    if (r.timed_out)
        return "the launcher did not end";
    if ((r.exit_code & 0xf0000000u) == 0xc0000000u)
        return "the launcher ended with status " + hex_code(r.exit_code);

    Ending kind = PARENT_ENDING;
    Outcome outcome = OUTCOME_COMPLETE;
    std::string quoted;
    // A load failure for a missing module may name the DLL on a second line.
    std::string load_line = r.err;
    size_t second = load_line.find("\r\nError, missing DLL '");
    if (second != std::string::npos && ends_with(load_line, "'.\r\n"))
        load_line.erase(second + 2);
    if (r.exit_code == FAILURE_EXIT && r.out.empty() && starts_with(load_line, "Error, load DLL. ([Error ") &&
        ends_with(load_line, ")\r\n")) {
        kind = LOAD_FAILURE;
    } else if (r.exit_code == FAILURE_EXIT && r.err.empty() && r.out == "Error, DLL entry point not found.\r\n") {
        kind = ENTRY_FAILURE;
    } else if (r.exit_code == app_exit_code) {
        kind = APPLICATION_RAN;
        if (!r.out.empty() || !r.err.empty())
            return "the application ran, with output";
    } else {
        int end = r.exit_code == FAILURE_EXIT ? END_EXIT : r.exit_code == ABORT_EXIT ? END_ABORT : END_RETURNED;
        std::string problem;
        outcome = classify_output(end, r.exit_code, r.out, r.err, problem, quoted);
        if (!problem.empty())
            return problem + " (exit code " + std::to_string(r.exit_code) + ")";
        if (outcome == OUTCOME_COMPLETE)
            return "exit code " + std::to_string(r.exit_code) + " without a message";
    }
    static const char *const endings[] = {"", "load failure", "entry point failure", "application ran"};
    ending = kind == PARENT_ENDING ? outcome_name(outcome) : endings[kind];

    // The target directories of the run left in TEMP, and their files.
    size_t left = 0;
    for (const std::wstring &name : directory_names(temp))
        if (name.compare(0, 8, L"onefile_") == 0)
            ++left;

    for (const std::wstring &target : example_targets(temp)) {
        Prediction p = predict_run(data, target, false);
        for (const Stop &stop : p.stops) {
            if (stop.outcome == OUTCOME_COMPLETE) {
                // The child reads the same table; without a first entry it
                // ends with its own failure, after which the parent cleans up.
                Outcome child = predict_run(data, target, true).stops.back().outcome;
                if (child != OUTCOME_COMPLETE) {
                    if (kind != PARENT_ENDING || outcome != child)
                        continue;
                    if (left != 0)
                        return "the child failed and the target directory stayed";
                    return "";
                }
            }
            if (kind == PARENT_ENDING) {
                if (stop.outcome != outcome)
                    continue;
                if (outcome == OUTCOME_OPEN) {
                    std::string head = narrow(temp + L"\\onefile_");
                    // The target directory's own name is made at run time.
                    std::wstring name = stop.full_path.substr(stop.full_path.find(L"_abcdefghijk\\") + 12);
                    if (!starts_with(quoted, head) || !ends_with(quoted, as_message_text(name)))
                        continue;
                }
                // A failing parent removes its target directory.
                if (left != 0)
                    return "the parent failed and left its target directory";
                return "";
            }
            if (stop.outcome != OUTCOME_COMPLETE)
                continue;
            // The parent unpacked everything and started the child, which
            // loaded the first file: the DLL as packed must run.
            bool contents_intact = p.first_contents == dll;
            bool cut_or_extended =
                !p.first_contents.empty() && (dll.compare(0, p.first_contents.size(), p.first_contents) == 0 ||
                                              p.first_contents.compare(0, dll.size(), dll) == 0);
            bool named_main = lower_case(p.first_name) == L"main.dll";
            if (kind == APPLICATION_RAN && !(contents_intact || cut_or_extended))
                continue;
            if (kind != APPLICATION_RAN && contents_intact && named_main)
                continue;
            if (left != 0)
                return "the run ended as " + ending + " but left its target directory";
            return "";
        }
    }
    return "ended as " + ending + ", which the data does not allow";
}

TEST(PackedDamage, EveryLauncherEndsWithATableMessageOrRunsTheApplication)
{
    wchar_t dir_value[4096];
    DWORD n = GetEnvironmentVariableW(L"QUELTA_HARD_PACKED_DIR", dir_value, 4096);
    if (n == 0 || n >= 4096)
        GTEST_SKIP() << "run through packed_damage.sh, which packs the launchers first";
    std::wstring dir = wine_path(narrow(dir_value));
    uint64_t seed = environment_number(L"QUELTA_HARD_PACKED_SEED", 0);
    size_t count = static_cast<size_t>(environment_number(L"QUELTA_HARD_PACKED_COUNT", 0));
    ASSERT_GE(count, 200u);
    std::string dll = read_file(wine_path(HARD_TINY_APP));
    std::vector<BaseData> bases = checked_bases(dll);

    // Each launcher with a TEMP of its own, deep enough that names climbing
    // out of the target directory stay in that run's directory.
    std::vector<ProcessSpec> specs;
    std::vector<std::wstring> temps;
    for (size_t i = 0; i < count; ++i) {
        std::wstring run = dir + L"\\r" + std::to_wstring(i);
        std::wstring temp = run + L"\\a\\b\\temp";
        for (const std::wstring &d : {run, run + L"\\a", run + L"\\a\\b", temp})
            CreateDirectoryW(d.c_str(), nullptr);
        ProcessSpec spec;
        spec.program = dir + L"\\v" + std::to_wstring(i) + L".exe";
        spec.options.set_env = {{L"TEMP", temp}, {L"TMP", temp}};
        spec.options.timeout_ms = 120000;
        specs.push_back(spec);
        temps.push_back(temp);
    }
    std::vector<RunResult> results = run_all(specs, parallel_runs());

    size_t problems = 0;
    std::map<std::string, size_t> tally;
    for (size_t i = 0; i < count; ++i) {
        Variant v = make_variant(bases, seed, static_cast<uint32_t>(i));
        ASSERT_EQ(read_file(dir + L"\\v" + std::to_wstring(i) + L".bin"), v.data) << "variant " << i;
        std::string ending;
        std::string problem = judge_launcher(v.data, temps[i], dll, results[i], ending);
        if (!problem.empty() && ++problems <= 25)
            ADD_FAILURE() << "seed " << seed << ", variant " << i << " (" << v.what << "): " << problem << "; out \""
                          << printable(results[i].out) << "\" err \"" << printable(results[i].err) << "\"";
        if (problem.empty())
            tally[ending]++;
    }
    EXPECT_EQ(problems, 0u) << "launchers that ended otherwise than their data allows (the first 25 are shown)";
    std::string summary;
    for (const auto &entry : tally)
        summary += entry.first + " " + std::to_string(entry.second) + ", ";
    printf("[ hard     ] %zu packed launchers, seed %llu: %s\n", count, static_cast<unsigned long long>(seed),
           summary.c_str());
    // Damage that every launcher survives unharmed tests the child's side
    // only when some of them get through to the application.
    EXPECT_GE(tally["application ran"], 10u);
    EXPECT_GE(tally["header"], 20u);
    EXPECT_GE(tally["decode"], 20u);
}

}  // namespace
