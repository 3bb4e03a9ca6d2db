#include "child/sweep.h"

#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "child/remove_tree.h"
#include "platform/bounded.h"
#include "platform/handle_files.h"
#include "platform/handle_name.h"
#include "platform/process_token.h"
#include "platform/run_state.h"
#include "platform/system_library.h"
#include "spec/run_identity.h"

int sweep_elevation_override = -1;
HANDLE(WINAPI *sweep_open_process)(DWORD, BOOL, DWORD) = OpenProcess;

static const wchar_t name_prefix[] = L"onefile_";
enum {
    PREFIX_LENGTH = sizeof name_prefix / sizeof name_prefix[0] - 1,
    MAX_PID_DIGITS = 10,
    // Any one component (MAX_PATH - 1 at most) and its terminator.
    NAME_ROOM = MAX_PATH,
    // Collisions with a name left by a sweeper of the same id that died.
    RENAME_ATTEMPTS = 4,
};

static bool is_ascii_digit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

static bool is_base64url(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || is_ascii_digit(c) || c == L'-' || c == L'_';
}

// How many characters from text on pass the test (never the terminator).
static size_t run_of(const wchar_t *text, bool (*test)(wchar_t))
{
    size_t n = 0;
    while (text[n] != L'\0' && test(text[n]))
        ++n;
    return n;
}

bool stale_directory_process_id(const wchar_t *name, DWORD *process_id)
{
    if (wcsncmp(name, name_prefix, PREFIX_LENGTH) != 0)
        return false;
    const wchar_t *at = name + PREFIX_LENGTH;
    size_t digits = run_of(at, is_ascii_digit);
    if (digits == 0 || digits > MAX_PID_DIGITS)
        return false;
    unsigned long long pid = 0;
    for (size_t i = 0; i < digits; ++i)
        pid = pid * 10 + static_cast<unsigned>(at[i] - L'0');
    if (pid > MAXDWORD)
        return false;
    at += digits;
    if (*at++ != L'_' || run_of(at, is_ascii_digit) != TIME_US_DIGITS)
        return false;
    at += TIME_US_DIGITS;
    // The random part may itself hold '_': it is the whole rest.
    if (*at++ != L'_' || run_of(at, is_base64url) != RANDOM_TEXT_LENGTH || at[RANDOM_TEXT_LENGTH] != L'\0')
        return false;
    *process_id = static_cast<DWORD>(pid);
    return true;
}

// A SID's length from its header; 0 for a header no SID can have.
static size_t sid_length(const SID *sid)
{
    if (sid == nullptr || sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES)
        return 0;
    return offsetof(SID, SubAuthority) + sid->SubAuthorityCount * sizeof(DWORD);
}

static bool same_sid(const SID *a, const SID *b)
{
    size_t length = sid_length(a);
    return length != 0 && length == sid_length(b) && memcmp(a, b, length) == 0;
}

// A label of High integrity or above that denies writing to processes below
// it and applies to the directory itself and to every file and folder in it.
static bool is_high_label(const ACE_HEADER *ace)
{
    enum { LABEL_SID_BYTES = offsetof(SID, SubAuthority) + sizeof(DWORD) };
    const DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (ace->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE ||
        ace->AceSize < offsetof(SYSTEM_MANDATORY_LABEL_ACE, SidStart) + LABEL_SID_BYTES)
        return false;
    const SYSTEM_MANDATORY_LABEL_ACE *label = reinterpret_cast<const SYSTEM_MANDATORY_LABEL_ACE *>(ace);
    const SID *sid = reinterpret_cast<const SID *>(&label->SidStart);
    static const SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
    return sid->Revision == SID_REVISION && sid->SubAuthorityCount == 1 &&
           memcmp(&sid->IdentifierAuthority, &mandatory, sizeof mandatory) == 0 &&
           sid->SubAuthority[0] >= SECURITY_MANDATORY_HIGH_RID &&
           (label->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) != 0 && (ace->AceFlags & inherited) == inherited &&
           (ace->AceFlags & INHERIT_ONLY_ACE) == 0;
}

// Walks the entries within the ACL's own size; a damaged entry ends it.
static bool carries_high_label(const ACL *acl)
{
    if (acl == nullptr || acl->AclSize < sizeof(ACL))
        return false;
    const BYTE *at = reinterpret_cast<const BYTE *>(acl) + sizeof(ACL);
    const BYTE *end = reinterpret_cast<const BYTE *>(acl) + acl->AclSize;
    for (WORD i = 0; i < acl->AceCount; ++i) {
        const ACE_HEADER *ace = reinterpret_cast<const ACE_HEADER *>(at);
        if (static_cast<size_t>(end - at) < sizeof(ACE_HEADER) || ace->AceSize < sizeof(ACE_HEADER) ||
            ace->AceSize > static_cast<size_t>(end - at))
            return false;
        if (is_high_label(ace))
            return true;
        at += ace->AceSize;
    }
    return false;
}

bool sweep_trusts_descriptor(const SID *owner, const ACL *labels, const sweep_identity *identity)
{
    bool own = same_sid(owner, identity->default_owner) || same_sid(owner, identity->user);
    return own && (!identity->elevated || carries_high_label(labels));
}

typedef BOOL(WINAPI *object_security_function)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
typedef BOOL(WINAPI *descriptor_owner_function)(PSECURITY_DESCRIPTOR, PSID *, LPBOOL);
typedef BOOL(WINAPI *descriptor_sacl_function)(PSECURITY_DESCRIPTOR, LPBOOL, PACL *, LPBOOL);

// A descriptor as read here: an owner and a label entry or two fit many
// times over; one that does not fit is not read.
union read_descriptor {
    SECURITY_DESCRIPTOR_RELATIVE header;
    DWORD words[256];
};

// The parts of an object's descriptor that are asked for (through a handle
// opened with READ_CONTROL), read with KERNELBASE's calls, which every
// process has loaded (ADVAPI32 would cost a start its load). The owner
// and the label ACL (null when there is none) point into descriptor.
static bool read_security(HANDLE object, SECURITY_INFORMATION wanted, read_descriptor *descriptor, PSID *owner,
                          PACL *labels)
{
    object_security_function read =
        system_call<object_security_function>(L"kernelbase.dll", "GetKernelObjectSecurity");
    descriptor_owner_function owner_of =
        system_call<descriptor_owner_function>(L"kernelbase.dll", "GetSecurityDescriptorOwner");
    descriptor_sacl_function sacl_of =
        system_call<descriptor_sacl_function>(L"kernelbase.dll", "GetSecurityDescriptorSacl");
    DWORD needed = 0;
    if (read == nullptr || owner_of == nullptr || sacl_of == nullptr ||
        !read(object, wanted, descriptor, sizeof *descriptor, &needed))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    *labels = nullptr;
    if (owner != nullptr && !owner_of(descriptor, owner, &defaulted))
        return false;
    if ((wanted & LABEL_SECURITY_INFORMATION) != 0 && !sacl_of(descriptor, &present, labels, &defaulted))
        return false;
    if (!present)
        *labels = nullptr;
    return true;
}

// Windows labels every process object with its integrity; a system that
// gives the launcher's own process no label keeps none anywhere. Asked
// once per process. A system that can't answer is taken to keep labels:
// the label is then demanded, and nothing unlabelled is taken.
static bool system_keeps_labels()
{
    static int kept = -1;
    if (kept >= 0)
        return kept != 0;
    read_descriptor descriptor;
    PACL labels = nullptr;
    if (!read_security(GetCurrentProcess(), LABEL_SECURITY_INFORMATION, &descriptor, nullptr, &labels))
        return true;
    kept = labels != nullptr && labels->AceCount > 0 ? 1 : 0;
    return kept != 0;
}

// Both the sweep and a reusable tree's checks ask here. An elevated token
// on a system that keeps no label (Wine) can find none on any directory:
// there the owner stands alone, as for a token that is not elevated.
static bool read_identity(sweep_identity *identity)
{
    const process_token *token = current_process_token();
    if (token == nullptr)
        return false;
    identity->default_owner = token->default_owner;
    identity->user = token->user;
    if (sweep_elevation_override >= 0)
        identity->elevated = sweep_elevation_override != 0;
    else
        identity->elevated = token->elevated && system_keeps_labels();
    return true;
}

// Gone: no process has the id, or the one that has it (a handle keeps an
// ended process's id taken) has ended. A process that can't be opened for
// another reason is alive. A live process that took over a dead parent's
// id keeps the directory until it ends.
static bool process_is_gone(DWORD pid)
{
    HANDLE process = sweep_open_process(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

static bool is_trusted(HANDLE directory, const sweep_identity *identity)
{
    read_descriptor descriptor;
    PSID owner = nullptr;
    PACL labels = nullptr;
    SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | (identity->elevated ? LABEL_SECURITY_INFORMATION : 0);
    if (!read_security(directory, wanted, &descriptor, &owner, &labels))
        return false;
    return sweep_trusts_descriptor(static_cast<const SID *>(owner), labels, identity);
}

// The sweeper's own names carry its live process id in the stale form, so
// that no other sweeper takes them while it runs and any sweeper takes what
// it left if it ended half-way.
static LONG volatile sweep_names_used;

static void make_own_name(wchar_t *name)
{
    unsigned serial = static_cast<unsigned>(InterlockedIncrement(&sweep_names_used)) % 1000000u;
    swprintf(name, NAME_ROOM, L"onefile_%lu_000000_sweep%06u", GetCurrentProcessId(), serial);
}

// The names that check an opened entry, 64 KiB each: on the heap.
struct sweep_names {
    handle_name temp;
    handle_name entry;
};

// Opened relative to the held TEMP without delete sharing, the directory
// can be neither renamed nor removed by anyone else until it has been
// checked and moved through this handle (a second sweeper's open fails
// here); then it is removed through the same handle. A link goes nowhere:
// the listing shows a Unix link to a directory as a reparse point under
// Wine, whose open follows it, and the opened entry's name must be the
// listed one.
static bool take_directory(HANDLE temp, const directory_entry *entry, sweep_names *names,
                           const sweep_identity *identity)
{
    if ((entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    HANDLE directory = open_relative(temp, entry->name, entry->length,
                                     DELETE | READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                                         FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, RELATIVE_DIRECTORY);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    bool taken = false;
    if (is_plain_directory_handle(directory) && read_handle_name(directory, &names->entry) &&
        is_entry_of(&names->temp, &names->entry, entry->name, entry->length) && is_trusted(directory, identity)) {
        wchar_t name[NAME_ROOM];
        for (int attempt = 0; attempt < RENAME_ATTEMPTS && !taken; ++attempt) {
            make_own_name(name);
            taken = rename_relative(directory, temp, name, wcslen(name));
            if (!taken && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    if (taken)
        remove_held_tree(directory);
    CloseHandle(directory);
    return taken;
}

// Whether the text temp (length units, its backslash at the end or not)
// names the directory that holds the run's target directory, as
// target_directory (a final path) spells it.
static bool names_target_parent(const wchar_t *temp, size_t length)
{
    while (length > 0 && temp[length - 1] == L'\\')
        --length;
    const wchar_t *last = wcsrchr(target_directory, L'\\');
    return last != nullptr && static_cast<size_t>(last - target_directory) == length && length > 0 &&
           CompareStringOrdinal(temp, static_cast<int>(length), target_directory, static_cast<int>(length), TRUE) ==
               CSTR_EQUAL;
}

// TEMP as the system names it, reached once; everything after goes
// relative to this handle. Where TEMP is the directory the run holds above
// its target directory (the default spec: every level of it held since it
// was pinned, none a link, so the text can name nothing else), that handle
// serves and *opened stays false; otherwise the caller closes the handle.
static HANDLE open_temp(bool *opened)
{
    *opened = false;
    wchar_t temp[PATH_CAPACITY];
    DWORD length = GetTempPathW(PATH_CAPACITY, temp);
    if (length == 0 || length >= PATH_CAPACITY)
        return INVALID_HANDLE_VALUE;
    if (target_parent_handle != INVALID_HANDLE_VALUE && names_target_parent(temp, length))
        return target_parent_handle;
    *opened = true;
    return CreateFileW(temp, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A listed name, terminated, when it fits a name of the stale form.
static bool listed_name(const directory_entry *entry, wchar_t *name)
{
    if (entry->length >= NAME_ROOM)
        return false;
    wmemcpy(name, entry->name, entry->length);
    name[entry->length] = L'\0';
    return true;
}

// The names that check a candidate, with TEMP's own name read once: only
// when there is a candidate (most runs have none).
static sweep_names *candidate_names(HANDLE temp, sweep_names **names)
{
    if (*names != nullptr)
        return *names;
    sweep_names *made = static_cast<sweep_names *>(HeapAlloc(GetProcessHeap(), 0, sizeof(sweep_names)));
    if (made == nullptr)
        return nullptr;
    if (!read_handle_name(temp, &made->temp)) {
        HeapFree(GetProcessHeap(), 0, made);
        return nullptr;
    }
    *names = made;
    return made;
}

static int sweep_temp(HANDLE temp, directory_listing *listing, sweep_names **names)
{
    // The token is asked only once there is a candidate.
    sweep_identity identity = {};
    bool identity_read = false;
    int taken = 0;
    directory_entry entry;
    start_listing(listing, temp);
    while (next_listed_entry(listing, &entry)) {
        wchar_t name[NAME_ROOM];
        DWORD pid = 0;
        // This run's own directory is of a live process: this one.
        if (!listed_name(&entry, name) || !stale_directory_process_id(name, &pid) || pid == GetCurrentProcessId() ||
            !process_is_gone(pid))
            continue;
        if (!identity_read) {
            if (!read_identity(&identity))
                break;
            identity_read = true;
        }
        sweep_names *checked = candidate_names(temp, names);
        if (checked == nullptr)
            break;
        if (take_directory(temp, &entry, checked, &identity))
            ++taken;
    }
    return taken;
}

int sweep_stale_directories()
{
    bool opened = false;
    HANDLE temp = open_temp(&opened);
    if (temp == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE heap = GetProcessHeap();
    sweep_names *names = nullptr;
    directory_listing *listing = static_cast<directory_listing *>(HeapAlloc(heap, 0, sizeof(directory_listing)));
    int taken = 0;
    if (listing != nullptr)
        taken = sweep_temp(temp, listing, &names);
    if (listing != nullptr)
        HeapFree(heap, 0, listing);
    if (names != nullptr)
        HeapFree(heap, 0, names);
    if (opened)
        CloseHandle(temp);
    return taken;
}

bool sweep_process_is_gone(DWORD pid)
{
    return process_is_gone(pid);
}

bool sweep_owns_directory_handle(HANDLE directory)
{
    sweep_identity identity = {};
    return read_identity(&identity) && is_trusted(directory, &identity);
}
