#include "platform/private_directory.h"

#include <sddl.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/process_token.h"
#include "platform/system_library.h"

// Room for the descriptor's text: the fixed entries and one SID of at most
// 15 sub-authorities (about 190 characters as text).
enum { DESCRIPTOR_TEXT_CAPACITY = 512 };

typedef BOOL(WINAPI *sid_text_function)(PSID, LPWSTR *);
typedef BOOL(WINAPI *descriptor_from_text_function)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);

static SECURITY_ATTRIBUTES attributes;
static bool built;

// The token's user as SID text, and whether the token is elevated.
static bool query_token(wchar_t *user, size_t capacity, bool *elevated)
{
    sid_text_function sid_text = system_call<sid_text_function>(L"advapi32.dll", "ConvertSidToStringSidW");
    const process_token *token = current_process_token();
    wchar_t *text = nullptr;
    if (sid_text == nullptr || token == nullptr || !sid_text(const_cast<SID *>(token->user), &text))
        return false;
    copy_to_buffer(user, text, capacity);
    LocalFree(text);
    *elevated = token->elevated;
    return true;
}

SECURITY_ATTRIBUTES *private_directory_attributes()
{
    if (built)
        return &attributes;
    descriptor_from_text_function from_text = system_call<descriptor_from_text_function>(
        L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    if (from_text == nullptr)
        return nullptr;
    wchar_t user[DESCRIPTOR_TEXT_CAPACITY];
    bool elevated = false;
    if (!query_token(user, DESCRIPTOR_TEXT_CAPACITY, &elevated))
        return nullptr;

    // P: protected, no entry inherited from above; OICI: inherited by files
    // and folders; FA: full control. ML ... NW;;;HI: High label, no write up.
    wchar_t text[DESCRIPTOR_TEXT_CAPACITY];
    copy_to_buffer(text, L"D:P(A;OICI;FA;;;", DESCRIPTOR_TEXT_CAPACITY);
    append_to_buffer(text, user, DESCRIPTOR_TEXT_CAPACITY);
    append_to_buffer(text, L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", DESCRIPTOR_TEXT_CAPACITY);
    if (elevated)
        append_to_buffer(text, L"S:(ML;OICI;NW;;;HI)", DESCRIPTOR_TEXT_CAPACITY);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!from_text(text, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    // The descriptor lives as long as the process.
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    built = true;
    return &attributes;
}
