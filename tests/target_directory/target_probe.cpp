// Probe program: a real launcher image whose entry makes the parent's target
// directory (make_target_directory, exactly as the parent) and then, given
// attached data, runs the parent's unpacker into it. Unlike the parent it
// keeps the run identity values it inherits, so a test can name the
// directory of the first attempt in advance. Prints one "key value" line
// each:
//   built SDDL      the descriptor the launcher creates directories with
//   label PARTS     its mandatory label entry: type, flags, mask, SID
//   elevated 0|1    whether the token is elevated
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
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        return 96;
    line("elevated", elevation.TokenIsElevated ? L"1" : L"0");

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
