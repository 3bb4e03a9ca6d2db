// The pure pieces that name and place a reusable tree. Wine's token is
// always elevated, so the unelevated name shows only here, not in a run.
#include <gtest/gtest.h>

#include <string>

#include "payload/digest.h"
#include "payload/reusable_tree.h"
#include "platform/user_profile.h"

namespace {

TEST(TreeNames, TheNameSaysWhetherTheTreeWasMadeElevated)
{
    struct Case {
        bool elevated;
        const wchar_t *expected;
    } cases[] = {
        {true, L"C:\\cache\\Quelta\\P\\0123abcd"},
        {false, L"C:\\cache\\Quelta\\P\\0123abcd" TREE_USER_SUFFIX},
    };
    for (const Case &c : cases) {
        wchar_t path[64] = L"C:\\cache\\Quelta\\P\\0123abcd";
        EXPECT_TRUE(name_tree_for_token(path, 64, c.elevated));
        EXPECT_EQ(std::wstring(path), c.expected) << c.elevated;
    }
    // No room for the suffix: refused, not cut.
    wchar_t tight[8] = L"C:\\tree";
    EXPECT_FALSE(name_tree_for_token(tight, 8, false));
    EXPECT_EQ(std::wstring(tight), L"C:\\tree");
}

TEST(TreeNames, SpecsThatTakeAFolderFromTheUsersSettings)
{
    struct Case {
        const wchar_t *spec;
        bool user_folder, stable;
    } cases[] = {
        {L"{CACHE_DIR}\\Quelta\\{PRODUCT}\\0123", true, true},
        {L"{cache_dir}\\x", true, true},
        {L"{TEMP}\\app", true, true},
        {L"{HOME}\\app_{PID}", true, false},
        {L"C:\\Tools\\{PRODUCT}", false, true},
        {L"{PROGRAM_DIR}\\tree", false, true},
        {L"{TEMPO}\\x", false, true},
        {L"C:\\{TEMP", false, true},
        {L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(spec_names_user_folder(c.spec), c.user_folder) << std::string(c.spec, c.spec + wcslen(c.spec));
        EXPECT_EQ(target_spec_is_stable(c.spec), c.stable) << std::string(c.spec, c.spec + wcslen(c.spec));
    }
}

TEST(TreeNames, ADigestIsExactlyItsHexDigits)
{
    const char *good = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(digest_text_well_formed(good));
    for (const char *bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                            "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdeg"})
        EXPECT_FALSE(digest_text_well_formed(bad)) << bad;
    unsigned char bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    char text[DIGEST_TEXT_LENGTH + 1];
    format_digest(bytes, text);
    EXPECT_STREQ(text, good);
}

TEST(TreePlace, WithinTheProfileFolder)
{
    struct Case {
        const wchar_t *path, *base;
        bool within;
    } cases[] = {
        {L"C:\\Users\\me", L"C:\\Users\\me", true},
        {L"C:\\Users\\me\\AppData\\Local", L"C:\\Users\\me", true},
        {L"c:\\users\\ME\\AppData", L"C:\\Users\\me\\", true},
        {L"C:\\Users\\meet\\AppData", L"C:\\Users\\me", false},
        {L"C:\\Users", L"C:\\Users\\me", false},
        {L"D:\\Users\\me", L"C:\\Users\\me", false},
        {L"Z:\\planted\\Quelta", L"C:\\Users\\me", false},
        {L"C:\\x", L"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(path_is_within(c.path, c.base), c.within) << std::string(c.path, c.path + wcslen(c.path)) << " in "
                                                            << std::string(c.base, c.base + wcslen(c.base));
}

// The profile folder comes from the system's account list, not from the
// user's shell folders or environment (Wine: C:\users\<name>).
TEST(TreePlace, TheProfileFolderComesFromTheAccountList)
{
    wchar_t profile[PATH_CAPACITY];
    ASSERT_TRUE(user_profile_path(profile));
    EXPECT_EQ(profile[1], L':');
    EXPECT_NE(GetFileAttributesW(profile), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
