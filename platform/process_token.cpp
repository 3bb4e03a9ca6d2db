#include "platform/process_token.h"

#include "platform/system_library.h"

typedef BOOL(WINAPI *open_token_function)(HANDLE, DWORD, PHANDLE);
typedef BOOL(WINAPI *token_information_function)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

// TOKEN_USER or TOKEN_OWNER with the SID it points to.
union user_bytes {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};
union owner_bytes {
    TOKEN_OWNER owner;
    unsigned char bytes[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
};

static user_bytes token_user;
static owner_bytes token_owner;
static process_token token_identity;
static bool token_read;

const process_token *current_process_token()
{
    if (token_read)
        return &token_identity;
    open_token_function open_token = system_call<open_token_function>(L"kernelbase.dll", "OpenProcessToken");
    token_information_function information =
        system_call<token_information_function>(L"kernelbase.dll", "GetTokenInformation");
    HANDLE token = nullptr;
    if (open_token == nullptr || information == nullptr || !open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    TOKEN_ELEVATION elevation = {};
    DWORD length = 0;
    bool read = information(token, TokenUser, &token_user, sizeof token_user, &length) &&
                information(token, TokenOwner, &token_owner, sizeof token_owner, &length) &&
                information(token, TokenElevation, &elevation, sizeof elevation, &length);
    DWORD error = GetLastError();
    CloseHandle(token);
    if (!read) {
        SetLastError(error);
        return nullptr;
    }
    token_identity.user = static_cast<const SID *>(token_user.user.User.Sid);
    token_identity.default_owner = static_cast<const SID *>(token_owner.owner.Owner);
    token_identity.elevated = elevation.TokenIsElevated != 0;
    token_read = true;
    return &token_identity;
}
