#include "spec/expand.h"

#include <windows.h>

#include <shlobj.h>
#include <stdlib.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/local_app_data.h"
#include "platform/settings.h"
#include "platform/shell32.h"
#include "spec/run_identity.h"

enum { FOLDER_CAPACITY = MAX_PATH };

// In the order of comparison.
enum Token {
    TOKEN_TEMP,
    TOKEN_PROGRAM,
    TOKEN_PROGRAM_BASE,
    TOKEN_PROGRAM_DIR,
    TOKEN_PID,
    TOKEN_HOME,
    TOKEN_CACHE_DIR,
    TOKEN_COMPANY,
    TOKEN_PRODUCT,
    TOKEN_VERSION,
    TOKEN_FILE_VERSION,
    TOKEN_PRODUCT_VERSION,
    TOKEN_RANDOM,
    TOKEN_TIME_US,
    TOKEN_TIME,
    TOKEN_COUNT
};

static const wchar_t *const token_names[TOKEN_COUNT] = {
    L"TEMP",    L"PROGRAM", L"PROGRAM_BASE", L"PROGRAM_DIR",     L"PID",    L"HOME",    L"CACHE_DIR", L"COMPANY",
    L"PRODUCT", L"VERSION", L"FILE_VERSION", L"PRODUCT_VERSION", L"RANDOM", L"TIME_US", L"TIME",
};

// The output: the write position always stands on the terminator of what
// has been produced; room counts the places left there, terminator included.
struct Output {
    wchar_t *start;
    wchar_t *position;
    size_t room;
};

static void advance(Output &out, size_t length)
{
    out.position += length;
    out.room -= length;
}

// Directory values end with a backslash (TEMP always does); the spec adds
// its own separator. Every trailing backslash of the output goes, down to
// the start of the output at most.
static void trim_trailing_backslashes(Output &out)
{
    while (out.position > out.start && out.position[-1] == L'\\') {
        --out.position;
        *out.position = L'\0';
        ++out.room;
    }
}

static bool append_temp(Output &out)
{
    DWORD size = out.room > MAXDWORD ? MAXDWORD : static_cast<DWORD>(out.room);
    DWORD length = GetTempPathW(size, out.position);
    // Without a temporary directory the spec would name a path at the root
    // of the drive ("\onefile_..."); that is a failure, not a value.
    if (length == 0 || length >= size || out.position[0] == L'\0') {
        out.position[0] = L'\0';
        return false;
    }
    advance(out, wcslen(out.position));
    return true;
}

static bool append_folder(Output &out, int folder)
{
    wchar_t path[FOLDER_CAPACITY];
    bool found = folder == CSIDL_LOCAL_APPDATA && local_app_data_path(path);
    if (!found && shell_folder_path(folder, path) != S_OK)
        return false;
    advance(out, append_bounded(out.position, path, out.room));
    return true;
}

const wchar_t *spec_program_name = nullptr;

// argv[0] as the runtime split it from the command line (the UCRT reaches
// it through __p___wargv; older runtimes export the variable itself).
static const wchar_t *program_name()
{
    if (spec_program_name != nullptr)
        return spec_program_name;
    wchar_t **argv = __wargv;
    if (argv == nullptr || argv[0] == nullptr)
        fail_buffer_limit();
    return argv[0];
}

static bool append_program_base(Output &out)
{
    if (!expand_spec(out.position, L"{PROGRAM}", out.room))
        return false;
    size_t length = wcslen(out.position);
    if (length >= 4 && _wcsicmp(out.position + length - 4, L".exe") == 0) {
        length -= 4;
        out.position[length] = L'\0';
    }
    advance(out, length);
    return true;
}

// The program's directory: argv[0] up to its last backslash. A program
// started by its bare name (found in the current directory or through the
// search path) gives ".", the current directory, as dirname does; an empty
// value would turn "{PROGRAM_DIR}\x" into a path at the drive root.
static bool append_program_dir(Output &out)
{
    if (!expand_spec(out.position, L"{PROGRAM}", out.room))
        return false;
    wchar_t *separator = wcsrchr(out.position, L'\\');
    if (separator != nullptr) {
        *separator = L'\0';
    } else {
        out.position[0] = L'\0';
        append_bounded(out.position, L".", out.room);
    }
    advance(out, wcslen(out.position));
    return true;
}

static bool append_text(Output &out, const wchar_t *text)
{
    advance(out, append_bounded(out.position, text, out.room));
    return true;
}

static bool expand_token(Output &out, const wchar_t *name)
{
    int token = 0;
    while (token < TOKEN_COUNT && _wcsicmp(name, token_names[token]) != 0)
        ++token;

    switch (token) {
    case TOKEN_TEMP:
        if (!append_temp(out))
            return false;
        trim_trailing_backslashes(out);
        return true;
    case TOKEN_PROGRAM:
        return append_text(out, program_name());
    case TOKEN_PROGRAM_BASE:
        return append_program_base(out);
    case TOKEN_PROGRAM_DIR:
        return append_program_dir(out);
    case TOKEN_PID:
        advance(out, pid_text(out.position, out.room));
        return true;
    case TOKEN_HOME:
    case TOKEN_CACHE_DIR:
        if (!append_folder(out, token == TOKEN_HOME ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA))
            return false;
        trim_trailing_backslashes(out);
        return true;
    case TOKEN_COMPANY:
        return append_text(out, quelta_setting_company);
    case TOKEN_PRODUCT:
        return append_text(out, quelta_setting_product);
    case TOKEN_VERSION:
        return append_text(out, quelta_setting_version);
    case TOKEN_FILE_VERSION:
        return append_text(out, quelta_setting_file_version);
    case TOKEN_PRODUCT_VERSION:
        return append_text(out, quelta_setting_product_version);
    case TOKEN_RANDOM:
        advance(out, random_text(out.position, out.room));
        return true;
    case TOKEN_TIME_US:
        advance(out, time_us_text(out.position, out.room));
        return true;
    case TOKEN_TIME:
        advance(out, time_text(out.position, out.room));
        return true;
    default:
        // No such token, the empty name of "{}" included.
        return false;
    }
}

bool expand_spec(wchar_t *dest, const wchar_t *spec, size_t capacity)
{
    Output out = {dest, dest, capacity};
    dest[0] = L'\0';

    wchar_t name[TOKEN_NAME_CAPACITY];
    size_t name_length = 0;
    bool inside_token = false;

    // One pass, two states. A token still open at the end is dropped.
    for (const wchar_t *next = spec; *next != L'\0'; ++next) {
        wchar_t c = *next;
        if (c == L'{') {
            // Also inside a token: the name gathered so far is discarded.
            inside_token = true;
            name_length = 0;
        } else if (inside_token && c == L'}') {
            name[name_length] = L'\0';
            inside_token = false;
            if (!expand_token(out, name))
                return false;
        } else if (inside_token) {
            // A name has at most TOKEN_NAME_CAPACITY - 1 characters; a
            // longer one can match nothing and is refused at once.
            if (name_length + 1 >= TOKEN_NAME_CAPACITY)
                return false;
            name[name_length++] = c;
        } else {
            // A literal, a "}" outside a token included.
            if (out.room < 2)
                return false;
            out.position[0] = c;
            out.position[1] = L'\0';
            advance(out, 1);
        }
    }
    return true;
}
