// Probe program: a real launcher image whose entry makes the parent's target
// directory (make_target_directory, exactly as the parent) and then, given
// attached data, runs the parent's unpacker into it. Unlike the parent it
// keeps the run identity values it inherits, so a test can name the
// directory of the first attempt in advance. Prints one "key value" line
// each:
//   built SDDL      the descriptor the launcher creates directories with
//   label PARTS     its mandatory label entry: type, flags, mask, SID
//   elevated 0|1    whether the token is elevated
//   as_text same|differ|SDDL   the built descriptor against the one
//                   ADVAPI32 makes from the text the launcher once built it
//                   from (SDDL: that text did not convert), part by part
//   try PATH        each target directory computed (with --plant-every-try:
//                   a directory is made there first, as by an attacker who
//                   wins every race)
//   target PATH     the target directory made
//   random TEXT     QUELTA_ONEFILE_RANDOM afterwards
//   read SDDL       the target directory's descriptor as the system keeps it
//   read_label PARTS   and its label entry
//   shell32 loaded|not-loaded   after making the directory and unpacking
//   target_probe [--spec SPEC] [--plant-every-try] [--data FILE]
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "launcher/startup.h"
#include "payload/target_directory.h"
#include "payload/unpack.h"
#include "platform/bounded.h"
#include "platform/env.h"
#include "platform/fail.h"
#include "platform/private_directory.h"
#include "platform/run_state.h"
#include "platform/settings.h"
#include "spec/expand.h"
#include "tests/support/probe.h"

static const wchar_t *spec = quelta_setting_target_spec;
static bool plant_every_try;

static void line(const char *key, const wchar_t *value)
{
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%s ", key);
    probe_line(prefix, value);
}

static const SECURITY_INFORMATION shown =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;

static void show_descriptor(const char *key, PSECURITY_DESCRIPTOR descriptor)
{
    wchar_t *text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, shown, &text, nullptr))
        exit(90);
    line(key, text);
    LocalFree(text);
}

// The mandatory label entry of a descriptor's SACL, as its parts (SDDL
// conversion may leave the label out where the descriptor holds it).
static void show_label(const char *key, PSECURITY_DESCRIPTOR descriptor)
{
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    void *ace = nullptr;
    wchar_t text[256] = L"none";
    if (GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted) && present && sacl != nullptr &&
        GetAce(sacl, 0, &ace)) {
        SYSTEM_MANDATORY_LABEL_ACE *label = static_cast<SYSTEM_MANDATORY_LABEL_ACE *>(ace);
        wchar_t *sid = nullptr;
        ConvertSidToStringSidW(&label->SidStart, &sid);
        _snwprintf(text, 255, L"type %u flags %u mask %lu sid %ls", label->Header.AceType, label->Header.AceFlags,
                   label->Mask, sid != nullptr ? sid : L"?");
        LocalFree(sid);
    }
    line(key, text);
}

// An ACL of a descriptor (DACL or SACL), null when it has none.
static PACL acl_of(PSECURITY_DESCRIPTOR descriptor, bool sacl)
{
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    BOOL read = sacl ? GetSecurityDescriptorSacl(descriptor, &present, &acl, &defaulted)
                     : GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    return read && present ? acl : nullptr;
}

// Both ACLs absent, or both the same bytes: entries, their flags, masks,
// SIDs and order, the revision and the size.
static bool same_acl(PACL one, PACL other)
{
    if (one == nullptr || other == nullptr)
        return one == other;
    return one->AclSize == other->AclSize && memcmp(one, other, one->AclSize) == 0;
}

// The descriptor from its text form, as the launcher made it before it
// built it from its parts (user the token's user, label for an elevated
// token), against the built one: the same control flags (protection,
// which parts are present), no owner or group, and the same DACL and SACL
// byte for byte. (The order of the parts in a self-relative descriptor's
// bytes is the making call's own choice, so the parts are compared.)
static const wchar_t *compare_with_text(PSECURITY_DESCRIPTOR built, PSID user, bool label)
{
    wchar_t *sid = nullptr;
    if (!ConvertSidToStringSidW(user, &sid))
        exit(94);
    wchar_t text[512];
    _snwprintf(text, 511, L"D:P(A;OICI;FA;;;%ls)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)%ls", sid,
               label ? L"S:(ML;OICI;NW;;;HI)" : L"");
    text[511] = L'\0';
    LocalFree(sid);
    PSECURITY_DESCRIPTOR from_text = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &from_text, nullptr))
        return L"SDDL";
    SECURITY_DESCRIPTOR_CONTROL built_control = 0, text_control = 0;
    DWORD revision = 0;
    PSID owners[2] = {}, groups[2] = {};
    BOOL defaulted = FALSE;
    bool same = GetSecurityDescriptorControl(built, &built_control, &revision) &&
                GetSecurityDescriptorControl(from_text, &text_control, &revision) &&
                (built_control & ~SE_SELF_RELATIVE) == (text_control & ~SE_SELF_RELATIVE) &&
                GetSecurityDescriptorOwner(built, &owners[0], &defaulted) &&
                GetSecurityDescriptorOwner(from_text, &owners[1], &defaulted) && owners[0] == nullptr &&
                owners[1] == nullptr && GetSecurityDescriptorGroup(built, &groups[0], &defaulted) &&
                GetSecurityDescriptorGroup(from_text, &groups[1], &defaulted) && groups[0] == nullptr &&
                groups[1] == nullptr && same_acl(acl_of(built, false), acl_of(from_text, false)) &&
                same_acl(acl_of(built, true), acl_of(from_text, true));
    LocalFree(from_text);
    return same ? L"same" : L"differ";
}

// The parent's expansion of its target spec, fully qualified.
static void compute_target()
{
    static wchar_t expanded[PATH_CAPACITY];
    if (!expand_spec(expanded, spec, PATH_CAPACITY))
        fail_spec_expansion(spec);
    DWORD length = GetFullPathNameW(expanded, PATH_CAPACITY, target_directory, nullptr);
    if (length == 0 || length >= PATH_CAPACITY)
        fail_buffer_limit();
    line("try", target_directory);
    if (plant_every_try)
        CreateDirectoryW(target_directory, nullptr);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    int argc = probe_argc();
    wchar_t **argv = probe_argv();
    const wchar_t *data_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--plant-every-try") == 0)
            plant_every_try = true;
        else if (i + 1 < argc && wcscmp(argv[i], L"--spec") == 0)
            spec = argv[++i];
        else if (i + 1 < argc && wcscmp(argv[i], L"--data") == 0)
            data_path = argv[++i];
        else
            return PROBE_USAGE_EXIT;
    }

    SECURITY_ATTRIBUTES *attributes = private_directory_attributes();
    if (attributes == nullptr)
        return 97;
    show_descriptor("built", attributes->lpSecurityDescriptor);
    show_label("label", attributes->lpSecurityDescriptor);
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation = {};
    union {
        TOKEN_USER user;
        unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
        !GetTokenInformation(token, TokenUser, &user, sizeof user, &size))
        return 96;
    line("elevated", elevation.TokenIsElevated ? L"1" : L"0");
    line("as_text",
         compare_with_text(attributes->lpSecurityDescriptor, user.user.User.Sid, elevation.TokenIsElevated != 0));

    make_target_directory(compute_target);
    line("target", target_directory);
    const wchar_t *random = env_get("QUELTA_ONEFILE_RANDOM");
    line("random", random != nullptr ? random : L"");

    PSECURITY_DESCRIPTOR kept = nullptr;
    if (GetNamedSecurityInfoW(target_directory, SE_FILE_OBJECT, shown, nullptr, nullptr, nullptr, nullptr, &kept) !=
        ERROR_SUCCESS)
        return 95;
    show_descriptor("read", kept);
    show_label("read_label", kept);

    if (data_path != nullptr) {
        uint64_t length = 0;
        unsigned char *data = probe_read_file(data_path, length);
        if (data == nullptr)
            return PROBE_SETUP_EXIT;
        open_attached_data_at(data, length);
        unpack_files(false);
        close_attached_data();
    }
    line("shell32", GetModuleHandleW(L"shell32.dll") != nullptr ? L"loaded" : L"not-loaded");
    return 0;
}
