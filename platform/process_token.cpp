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

// GetCurrentProcessToken(), which the SDK's headers define only inline.
static HANDLE const CURRENT_PROCESS_TOKEN = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));

static user_bytes token_user;
static owner_bytes token_owner;
static process_token token_identity;
static bool token_read;

// The three parts, through the handle token.
static bool read_token(token_information_function information, HANDLE token, TOKEN_ELEVATION *elevation)
{
    DWORD length = 0;
    return information(token, TokenUser, &token_user, sizeof token_user, &length) &&
           information(token, TokenOwner, &token_owner, sizeof token_owner, &length) &&
           information(token, TokenElevation, elevation, sizeof *elevation, &length);
}

const process_token *current_process_token()
{
    if (token_read)
        return &token_identity;
    token_information_function information =
        system_call<token_information_function>(L"kernelbase.dll", "GetTokenInformation");
    if (information == nullptr)
        return nullptr;
    // Through the token's pseudo handle (Windows 8 on): no handle to open
    // and close, two requests to the system fewer. Opened where the system
    // does not know it.
    TOKEN_ELEVATION elevation = {};
    bool read = read_token(information, CURRENT_PROCESS_TOKEN, &elevation);
    if (!read) {
        open_token_function open_token = system_call<open_token_function>(L"kernelbase.dll", "OpenProcessToken");
        HANDLE token = nullptr;
        if (open_token == nullptr || !open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
            return nullptr;
        read = read_token(information, token, &elevation);
        DWORD error = GetLastError();
        CloseHandle(token);
        SetLastError(error);
    }
    if (!read)
        return nullptr;
    token_identity.user = static_cast<const SID *>(token_user.user.User.Sid);
    token_identity.default_owner = static_cast<const SID *>(token_owner.owner.Owner);
    token_identity.elevated = elevation.TokenIsElevated != 0;
    token_read = true;
    return &token_identity;
}
