#include "platform/handle_files.h"

#include <winternl.h>

#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "platform/system_library.h"

typedef NTSTATUS(NTAPI *create_file_function)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI *set_information_function)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
typedef ULONG(NTAPI *status_to_error_function)(NTSTATUS);

// Values of the native interface that the SDK's user-mode headers leave out.
enum {
    CLASS_FILE_RENAME = 10,  // FileRenameInformation
    // The longest name one component may have, in units.
    COMPONENT_LIMIT = 32767,
};

static DWORD error_from_status(NTSTATUS status)
{
    status_to_error_function to_error = system_call<status_to_error_function>(L"ntdll.dll", "RtlNtStatusToDosError");
    return to_error != nullptr ? static_cast<DWORD>(to_error(status)) : ERROR_GEN_FAILURE;
}

// One call of NtCreateFile for name inside parent; the status's error as
// the last error on failure.
static HANDLE create_relative(HANDLE parent, const wchar_t *name, size_t length, DWORD access, DWORD share,
                              ULONG disposition, ULONG options, ULONG attributes, PSECURITY_DESCRIPTOR descriptor)
{
    create_file_function create = system_call<create_file_function>(L"ntdll.dll", "NtCreateFile");
    if (create == nullptr)
        return INVALID_HANDLE_VALUE;
    // An empty name would open parent itself; a separator would walk on.
    if (length == 0 || length > COMPONENT_LIMIT || wmemchr(name, L'\\', length) != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t *>(name);
    text.Length = static_cast<USHORT>(length * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    // Names compare as Win32 compares them: without regard to case.
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, parent, descriptor);
    IO_STATUS_BLOCK io;
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS status = create(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                             options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        SetLastError(error_from_status(status));
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

HANDLE open_relative(HANDLE parent, const wchar_t *name, size_t length, DWORD access, DWORD share,
                     relative_kind kind)
{
    ULONG options = kind == RELATIVE_DIRECTORY       ? FILE_DIRECTORY_FILE
                    : kind == RELATIVE_NON_DIRECTORY ? FILE_NON_DIRECTORY_FILE
                                                     : 0;
    return create_relative(parent, name, length, access, share, FILE_OPEN, options, 0, nullptr);
}

HANDLE create_relative_directory(HANDLE parent, const wchar_t *name, size_t length, PSECURITY_DESCRIPTOR descriptor,
                                 DWORD access, DWORD share)
{
    return create_relative(parent, name, length, access, share, FILE_CREATE, FILE_DIRECTORY_FILE,
                           FILE_ATTRIBUTE_NORMAL, descriptor);
}

HANDLE create_relative_file(HANDLE parent, const wchar_t *name, size_t length, DWORD access, DWORD share)
{
    return create_relative(parent, name, length, access, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD handle_attributes(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO info = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return INVALID_FILE_ATTRIBUTES;
    return info.FileAttributes;
}

bool is_plain_directory_handle(HANDLE handle)
{
    DWORD attributes = handle_attributes(handle);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// FileDispositionInfoEx and its flags, as Windows 10 added them (1709:
// POSIX semantics; 1809: ignoring the read-only attribute), which the
// SDK's headers show only to builds for those versions.
enum {
    CLASS_DISPOSITION_EX = 21,
    DISPOSITION_DELETE = 0x1,
    DISPOSITION_POSIX_SEMANTICS = 0x2,
    DISPOSITION_IGNORE_READONLY_ATTRIBUTE = 0x10,
};
struct disposition_ex {
    DWORD flags;
};

// Set once the system has refused the extended class as unknown (Wine,
// Windows before 10): the plain disposition alone is tried from then on.
static volatile LONG extended_disposition_unknown = 0;

bool delete_by_handle(HANDLE handle)
{
    if (InterlockedCompareExchange(&extended_disposition_unknown, 0, 0) == 0) {
        disposition_ex extended = {DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS |
                                   DISPOSITION_IGNORE_READONLY_ATTRIBUTE};
        if (SetFileInformationByHandle(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(CLASS_DISPOSITION_EX),
                                       &extended, sizeof extended))
            return true;
        if (GetLastError() == ERROR_INVALID_PARAMETER)
            InterlockedExchange(&extended_disposition_unknown, 1);
    }
    FILE_DISPOSITION_INFO plain = {};
    plain.DeleteFile = TRUE;
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain))
        return true;
    // The plain disposition refuses a read-only entry (access denied): the
    // attribute is cleared through the handle and the entry marked again.
    DWORD code = GetLastError();
    DWORD attributes = handle_attributes(handle);
    if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        SetLastError(code);
        return false;
    }
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL;
    basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT);
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain) != FALSE;
}

// FILE_RENAME_INFO with room for one whole component behind it.
union rename_request {
    FILE_RENAME_INFO info;
    unsigned char bytes[sizeof(FILE_RENAME_INFO) + (MAX_PATH + 1) * sizeof(wchar_t)];
};

bool rename_relative(HANDLE handle, HANDLE new_parent, const wchar_t *name, size_t length)
{
    set_information_function set_information =
        system_call<set_information_function>(L"ntdll.dll", "NtSetInformationFile");
    if (set_information == nullptr)
        return false;
    if (length == 0 || length > MAX_PATH || wmemchr(name, L'\\', length) != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // Through the native call: the Win32 one refuses a root directory on
    // some systems (Wine).
    rename_request request;
    memset(&request, 0, sizeof request);
    request.info.ReplaceIfExists = FALSE;
    request.info.RootDirectory = new_parent;
    request.info.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    memcpy(request.bytes + offsetof(FILE_RENAME_INFO, FileName), name, length * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    NTSTATUS status = set_information(handle, &io, &request, sizeof request,
                                      static_cast<FILE_INFORMATION_CLASS>(CLASS_FILE_RENAME));
    if (!NT_SUCCESS(status)) {
        SetLastError(error_from_status(status));
        return false;
    }
    return true;
}

void start_listing(directory_listing *listing, HANDLE directory)
{
    listing->directory = directory;
    listing->started = false;
    listing->have_batch = false;
    listing->finished = false;
    listing->offset = 0;
}

static bool is_dot_name(const wchar_t *name, size_t length)
{
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// The next batch into the buffer: false at the end (ERROR_NO_MORE_FILES)
// or on a failure, after which the listing stays finished.
static bool read_batch(directory_listing *listing)
{
    FILE_INFO_BY_HANDLE_CLASS which = listing->started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
    listing->started = true;
    listing->offset = 0;
    listing->have_batch =
        GetFileInformationByHandleEx(listing->directory, which, listing->buffer, sizeof listing->buffer) != FALSE;
    listing->finished = !listing->have_batch;
    return listing->have_batch;
}

bool next_listed_entry(directory_listing *listing, directory_entry *entry)
{
    for (;;) {
        if (!listing->have_batch) {
            if (listing->finished) {
                SetLastError(ERROR_NO_MORE_FILES);
                return false;
            }
            if (!read_batch(listing))
                return false;
        }
        const FILE_ID_BOTH_DIR_INFO *info =
            reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(listing->buffer + listing->offset);
        entry->name = info->FileName;
        entry->length = info->FileNameLength / sizeof(wchar_t);
        entry->attributes = info->FileAttributes;
        entry->created.dwLowDateTime = info->CreationTime.LowPart;
        entry->created.dwHighDateTime = static_cast<DWORD>(info->CreationTime.HighPart);
        // The batch's last entry has no next offset.
        if (info->NextEntryOffset == 0)
            listing->have_batch = false;
        else
            listing->offset += info->NextEntryOffset;
        if (!is_dot_name(entry->name, entry->length))
            return true;
    }
}
