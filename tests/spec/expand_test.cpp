// expand_spec inside a test process: the scanner, the directory tokens
// against the system's own queries, and the run identity tokens against
// the real process environment.
#include <windows.h>
#include <gtest/gtest.h>

#include <shlobj.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/settings.h"
#include "spec/expand.h"

namespace {

// None of the specs in these tests contains this character, so a literal copied too far changes a
// guard place.
const wchar_t GUARD = L'#';

struct Expansion {
    bool ok;
    std::wstring text;
};

// Expands into a buffer of capacity places followed by guard places, which
// must come back untouched whatever the outcome.
Expansion expand(const std::wstring &spec, size_t capacity = 4096)
{
    // With a capacity of 16 the buffer has 24 places, and 16 to 23 must still hold GUARD. The
    // places before them start as GUARD too, so the text ends properly only if expand_spec writes
    // the terminator itself.
    std::vector<wchar_t> buffer(capacity + 8, GUARD);
    bool ok = expand_spec(buffer.data(), spec.c_str(), capacity);
    for (size_t i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], GUARD) << "written past the capacity at " << i;
    // After a failure the buffer may hold no terminator, so it is not read and text stays empty.
    return {ok, ok ? std::wstring(buffer.data()) : std::wstring()};
}

// Removes every final backslash, not just one, so a root such as "C:\" becomes "C:".
std::wstring without_trailing_backslashes(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Keeps the final backslash, because the capacity test counts it; the other users trim it
// themselves.
std::wstring system_temp_raw()
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    EXPECT_GT(length, 0u);
    return path;
}

// folder is a CSIDL value; SHGetFolderPathW expects a buffer of MAX_PATH places.
std::wstring system_folder(int folder)
{
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

// "<T>", "<H>" and "<C>" stand for the temporary, profile and local
// application data directories without their trailing backslashes.
std::wstring with_directories(std::wstring text)
{
    const std::pair<std::wstring, std::wstring> marks[] = {
        {L"<T>", without_trailing_backslashes(system_temp_raw())},
        {L"<H>", without_trailing_backslashes(system_folder(CSIDL_PROFILE))},
        {L"<C>", without_trailing_backslashes(system_folder(CSIDL_LOCAL_APPDATA))},
    };
    // Each search begins at the front again until the mark is gone. This ends because a Windows
    // path can't contain "<" or ">", so a replacement never brings in a new mark.
    for (const auto &mark : marks)
        for (size_t at; (at = text.find(mark.first)) != std::wstring::npos;)
            text.replace(at, mark.first.size(), mark.second);
    return text;
}

// For a spec that must fail, expected is not looked at; those rows leave it empty.
struct ScanCase {
    const wchar_t *spec;
    bool ok;
    const wchar_t *expected;  // with directory marks
};

TEST(ExpandSpec, ScansLiteralsAndTokens)
{
    const ScanCase cases[] = {
        {L"", true, L""},
        {L"C:\\plain path\\no braces.txt", true, L"C:\\plain path\\no braces.txt"},
        {L"{TEMP}", true, L"<T>"},
        {L"{temp}", true, L"<T>"},
        {L"{Temp}", true, L"<T>"},
        {L"{}", false, L""},
        {L"{NOSUCH}", false, L""},
        {L"{TEMP }", false, L""},
        {L"ok{TEMP}{NOSUCH}", false, L""},
        // A "{" inside a token starts the name afresh.
        {L"{ab{TEMP}", true, L"<T>"},
        // A token still open at the end is dropped.
        {L"abc{TEMP", true, L"abc"},
        {L"abc{", true, L"abc"},
        // A "}" outside a token is a literal.
        {L"a}b}", true, L"a}b}"},
        {L"{TEMP}}", true, L"<T>}"},
        // The system's final backslash goes; the spec's own stays.
        {L"{TEMP}\\x", true, L"<T>\\x"},
        {L"{TEMP}\\\\x", true, L"<T>\\\\x"},
        {L"{HOME}\\x", true, L"<H>\\x"},
        {L"{home}", true, L"<H>"},
        {L"{CACHE_DIR}\\x", true, L"<C>\\x"},
        {L"[{TEMP}|{HOME}|{CACHE_DIR}]", true, L"[<T>|<H>|<C>]"},
        {L"{COMPANY}/{PRODUCT}/{VERSION}/{FILE_VERSION}/{Product_Version}", true,
         L"Test Company/Test Product/1.2.0.0/1.2.0.0/1.2.0.0"},
    };
    for (const ScanCase &c : cases) {
        Expansion result = expand(c.spec);
        EXPECT_EQ(result.ok, c.ok) << "spec " << testing::PrintToString(std::wstring(c.spec));
        if (c.ok) {
            EXPECT_EQ(result.text, with_directories(c.expected))
                << "spec " << testing::PrintToString(std::wstring(c.spec));
        }
    }
}

// The capacity includes the terminator: one place holds the empty text but no letter, and 16
// places hold 15 letters but not 16.
TEST(ExpandSpec, LiteralsFillTheCapacityButNeverPassIt)
{
    EXPECT_TRUE(expand(L"", 1).ok);
    EXPECT_FALSE(expand(L"a", 1).ok);
    const size_t n = 16;
    Expansion fits = expand(std::wstring(n - 1, L'x'), n);
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.text, std::wstring(n - 1, L'x'));
    EXPECT_FALSE(expand(std::wstring(n, L'x'), n).ok);
}

TEST(ExpandSpec, TempNeedsRoomForItsWholeValue)
{
    // The system writes the directory with its final backslash, and the
    // terminator after it, before the backslash is trimmed.
    std::wstring raw = system_temp_raw();
    std::wstring trimmed = without_trailing_backslashes(raw);
    // Room for "ab", the raw directory and the terminator. If the raw directory were "C:\T\" (5
    // characters), 8 places would be needed. With 7 the expansion fails, although the trimmed
    // result, 6 characters and a terminator, would fit.
    Expansion fits = expand(L"ab{TEMP}", 2 + raw.size() + 1);
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.text, L"ab" + trimmed);
    EXPECT_FALSE(expand(L"ab{TEMP}", 2 + raw.size()).ok);
    // Here only one place is left after "ab", too few for any directory.
    EXPECT_FALSE(expand(L"ab{TEMP}", 3).ok);
}

TEST(ExpandSpec, TokenNameHasAtMost1023Characters)
{
    std::wstring longest(1023, L'a');
    std::wstring too_long(1024, L'a');
    // The longest name fits its buffer and is discarded by the next "{".
    Expansion discarded = expand(L"{" + longest + L"{TEMP}");
    EXPECT_TRUE(discarded.ok);
    EXPECT_EQ(discarded.text, with_directories(L"<T>"));
    // The length is allowed, but closing the token makes it a name that has to be known, and this
    // one isn't.
    EXPECT_FALSE(expand(L"{" + longest + L"}").ok);
    // One character more fails at once, before any later "{" or the end.
    EXPECT_FALSE(expand(L"{" + too_long + L"{TEMP}").ok);
    // A short token left open at the end is dropped and succeeds, as "abc{TEMP" does in the scan
    // table; an overlong one must fail even though nothing closes it.
    EXPECT_FALSE(expand(L"abc{" + too_long).ok);
    EXPECT_FALSE(expand(L"abc{" + std::wstring(100000, L'a')).ok);
}

// The run identity variables as the parent's start leaves them: its own id
// in QUELTA_ONEFILE_PARENT, no value of the others.
class RunIdentityTokens : public testing::Test {
protected:
    // Expansions store the values they make in this process's environment, so without this a test
    // would see what an earlier one left behind.
    void SetUp() override
    {
        env_unset("QUELTA_ONEFILE_START");
        env_unset("QUELTA_ONEFILE_TIME_US");
        env_unset("QUELTA_ONEFILE_RANDOM");
        env_set_decimal("QUELTA_ONEFILE_PARENT", static_cast<long>(GetCurrentProcessId()));
    }
    // The other three variables may keep values here, since the next SetUp clears them.
    void TearDown() override { env_unset("QUELTA_ONEFILE_PARENT"); }
};

// The check for empty is needed: a search in an empty text finds no wrong character and would pass
// it.
bool all_digits(const std::wstring &text)
{
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

// The first expansion has to make the time and random values; the second agrees only if it finds
// them stored.
TEST_F(RunIdentityTokens, TargetDirectoryIsTheSameOnEveryExpansion)
{
    Expansion first = expand(quelta_setting_target_spec);
    Expansion second = expand(quelta_setting_target_spec);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(first.text, second.text);

    // TEMP without its backslash, then "\onefile_", the id, six digits and
    // eleven base64url characters.
    std::wstring prefix = with_directories(L"<T>\\onefile_") + std::to_wstring(GetCurrentProcessId()) + L"_";
    // This and the size check below must stop the test on failure, as the substr and the indexing
    // after them rely on the lengths.
    ASSERT_EQ(first.text.compare(0, prefix.size(), prefix), 0) << testing::PrintToString(first.text);
    std::wstring rest = first.text.substr(prefix.size());
    ASSERT_EQ(rest.size(), 6u + 1 + 11) << testing::PrintToString(rest);
    EXPECT_TRUE(all_digits(rest.substr(0, 6)));
    EXPECT_EQ(rest[6], L'_');
    // The search starts at 7, after the separator. "_" also belongs to the alphabet, so the
    // separator's position is checked separately above.
    EXPECT_EQ(rest.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 7),
              std::wstring::npos);
}

struct StoredToken {
    const wchar_t *token;
    const wchar_t *variable;
};

// {PID} is not in this table because its value is not stored when made; it has its own test below.
const StoredToken stored_tokens[] = {
    {L"{TIME}", L"QUELTA_ONEFILE_START"},
    {L"{TIME_US}", L"QUELTA_ONEFILE_TIME_US"},
    {L"{RANDOM}", L"QUELTA_ONEFILE_RANDOM"},
};

// On success the length excludes the terminator; if the buffer is too small it is the size needed,
// so 1024 or more means the value didn't fit. Unset, empty and oversized values all come back as
// empty text.
std::wstring process_variable(const wchar_t *name)
{
    wchar_t value[1024];
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value) : std::wstring();
}

TEST_F(RunIdentityTokens, MadeValueIsStoredForTheProcessAndItsRuntime)
{
    for (const StoredToken &t : stored_tokens) {
        // Set but empty counts as absent.
        SetEnvironmentVariableW(t.variable, L"");
        Expansion made = expand(t.token);
        ASSERT_TRUE(made.ok);
        EXPECT_FALSE(made.text.empty()) << testing::PrintToString(std::wstring(t.token));
        EXPECT_EQ(process_variable(t.variable), made.text);
        // The C runtime keeps its own copy of the environment, which a change through the Windows
        // call alone doesn't reach, so both are checked. An absent value becomes "(absent)" below,
        // to give a readable mismatch instead of a null pointer.
        const wchar_t *runtime_value = _wgetenv(t.variable);
        EXPECT_EQ(runtime_value ? std::wstring(runtime_value) : L"(absent)", made.text);
        EXPECT_EQ(expand(t.token).text, made.text);
    }
}

TEST_F(RunIdentityTokens, PresentValueIsUsedVerbatim)
{
    // None of these has the form of a made value, so no form may be demanded of a present one. The
    // last would change if the inserted text were scanned for tokens again.
    const wchar_t *values[] = {L"x", L"not-eleven-characters-at-all", L"{RANDOM}\\ \x00e9"};
    for (const StoredToken &t : stored_tokens) {
        for (const wchar_t *value : values) {
            // Only the process environment is set here, not the runtime's copy, so the expansion
            // has to take its value from the former.
            SetEnvironmentVariableW(t.variable, value);
            Expansion result = expand(std::wstring(L"<") + t.token + L">");
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.text, std::wstring(L"<") + value + L">");
            EXPECT_EQ(process_variable(t.variable), value);
        }
    }
}

TEST_F(RunIdentityTokens, TimeIsTheSystemTimeCount)
{
    FILETIME before, after;
    // SetUp cleared the stored start time, so the token must take a new one between these two
    // readings.
    GetSystemTimeAsFileTime(&before);
    Expansion time = expand(L"{TIME}");
    GetSystemTimeAsFileTime(&after);
    ASSERT_TRUE(time.ok);
    ASSERT_TRUE(all_digits(time.text)) << testing::PrintToString(time.text);
    EXPECT_NE(time.text[0], L'0');
    long long value = _wcstoi64(time.text.c_str(), nullptr, 10);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    auto count = [](FILETIME t) {
        return static_cast<long long>((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // Equality is allowed at both ends because the clock may not advance between the calls.
    EXPECT_LE(count(before), value);
    EXPECT_LE(value, count(after));
}

TEST_F(RunIdentityTokens, FreshTimeUsAndRandomHaveTheirForms)
{
    const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Eleven characters of 6 bits carry 66 bits, two more than a 64-bit value fills. With those
    // two zero, the last character's index is a multiple of 4, which leaves every fourth letter of
    // the alphabet: A (0), E (4) and so on to 8 (60).
    const std::wstring last_characters = L"AEIMQUYcgkosw048";
    for (int run = 0; run < 50; ++run) {
        // Without clearing both, every round after the first would check the same stored values
        // again.
        env_unset("QUELTA_ONEFILE_TIME_US");
        env_unset("QUELTA_ONEFILE_RANDOM");
        Expansion time_us = expand(L"{TIME_US}");
        Expansion random = expand(L"{RANDOM}");
        ASSERT_TRUE(time_us.ok && random.ok);
        // The width is fixed, so a small value needs leading zeros: 42 would read "000042".
        EXPECT_EQ(time_us.text.size(), 6u);
        EXPECT_TRUE(all_digits(time_us.text)) << testing::PrintToString(time_us.text);
        ASSERT_EQ(random.text.size(), 11u);
        EXPECT_EQ(random.text.find_first_not_of(alphabet), std::wstring::npos)
            << testing::PrintToString(random.text);
        EXPECT_NE(last_characters.find(random.text[10]), std::wstring::npos) << testing::PrintToString(random.text);
    }
}

TEST_F(RunIdentityTokens, PidIsTheParentsTextOrTheOwnIdUnstored)
{
    // Text that differs from its number shows that the value is copied, not parsed; parsing would
    // give "7".
    SetEnvironmentVariableW(L"QUELTA_ONEFILE_PARENT", L"007");
    EXPECT_EQ(expand(L"{PID}").text, L"007");

    const std::wstring own = std::to_wstring(GetCurrentProcessId());
    env_unset("QUELTA_ONEFILE_PARENT");
    EXPECT_EQ(expand(L"{pid}").text, own);
    wchar_t value[16];
    // A return of 0 means either an empty or an absent variable. Only the error code tells them
    // apart, so an older one is cleared first.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(L"QUELTA_ONEFILE_PARENT", value, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_EQ(_wgetenv(L"QUELTA_ONEFILE_PARENT"), nullptr);

    // An empty parent id counts as absent, as with the stored tokens.
    SetEnvironmentVariableW(L"QUELTA_ONEFILE_PARENT", L"");
    EXPECT_EQ(expand(L"{PID}").text, own);
}

}  // namespace
