// Environment operations in this process. (What other runtimes, child
// processes and the name limits do is checked in real launcher processes,
// see processes_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "platform/env.h"

namespace {

std::wstring process_value(const wchar_t *name, bool *present = nullptr)
{
    static wchar_t buffer[ENV_VALUE_CAPACITY];
    DWORD length = GetEnvironmentVariableW(name, buffer, ENV_VALUE_CAPACITY);
    if (present)
        *present = length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    return length < ENV_VALUE_CAPACITY ? std::wstring(buffer, length) : std::wstring();
}

TEST(EnvGet, ReadsOnlyNonEmptyValues)
{
    // Windows takes values of up to 32767 characters; Wine keeps 32766.
    const std::wstring longest(32766, L'x');
    struct Case {
        const char *what;
        const wchar_t *value;     // null: not set
        const wchar_t *expected;  // null: absent
    } cases[] = {
        {"not set", nullptr, nullptr},
        {"empty", L"", nullptr},
        {"set", L"some value", L"some value"},
        {"longest value", longest.c_str(), longest.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SetEnvironmentVariableW(L"QUELTA_TEST_GET", c.value) || c.value == nullptr);
        wchar_t *got = env_get("QUELTA_TEST_GET");
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            // Compared whole, reported by length (the longest is long).
            EXPECT_TRUE(std::wstring(got) == c.expected)
                << wcslen(got) << " characters read, " << wcslen(c.expected) << " set";
        }
        free(got);
    }
    SetEnvironmentVariableW(L"QUELTA_TEST_GET", nullptr);
}

TEST(EnvSet, ProcessAndOwnRuntimeAgree)
{
    env_set("QUELTA_TEST_SET", L"first");
    env_set("QUELTA_TEST_SET", L"second");
    EXPECT_EQ(process_value(L"QUELTA_TEST_SET"), L"second");
    ASSERT_NE(_wgetenv(L"QUELTA_TEST_SET"), nullptr);
    EXPECT_STREQ(_wgetenv(L"QUELTA_TEST_SET"), L"second");

    env_unset("QUELTA_TEST_SET");
    bool present = true;
    process_value(L"QUELTA_TEST_SET", &present);
    EXPECT_FALSE(present);
    EXPECT_EQ(_wgetenv(L"QUELTA_TEST_SET"), nullptr);
    EXPECT_EQ(env_get("QUELTA_TEST_SET"), nullptr);

    // Removing what is not there is no failure.
    env_unset("QUELTA_TEST_SET");
    EXPECT_EQ(_wgetenv(L"QUELTA_TEST_SET"), nullptr);
}

TEST(EnvSetDecimal, WritesPlainDecimalText)
{
    struct Case {
        long number;
        const wchar_t *text;
    } cases[] = {{596, L"596"}, {0, L"0"}, {-1, L"-1"}, {LONG_MAX, L"2147483647"}, {LONG_MIN, L"-2147483648"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        env_set_decimal("QUELTA_TEST_DECIMAL", c.number);
        EXPECT_EQ(process_value(L"QUELTA_TEST_DECIMAL"), c.text);
        EXPECT_STREQ(_wgetenv(L"QUELTA_TEST_DECIMAL"), c.text);
    }
    env_unset("QUELTA_TEST_DECIMAL");
}

TEST(AppendNarrowAsWide, AppendsBehindExistingTextUpToAnExactFit)
{
    wchar_t buffer[9] = L"ab";
    append_narrow_as_wide(buffer, "cdefgh", 9);  // 8 characters and the terminator
    EXPECT_STREQ(buffer, L"abcdefgh");
    append_narrow_as_wide(buffer, "", 9);
    EXPECT_STREQ(buffer, L"abcdefgh");

    // In the default locale each byte becomes the character of its code.
    wchar_t high[4] = L"";
    append_narrow_as_wide(high, "\x7F\xE9\xFF", 4);
    EXPECT_EQ(high[0], 0x7F);
    EXPECT_EQ(high[1], 0xE9);
    EXPECT_EQ(high[2], 0xFF);
    EXPECT_EQ(high[3], 0);
}

}  // namespace
