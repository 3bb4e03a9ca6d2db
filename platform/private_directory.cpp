#include "platform/private_directory.h"

#include "platform/process_token.h"
#include "platform/system_library.h"

typedef BOOL(WINAPI *create_sid_function)(WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD *);
typedef DWORD(WINAPI *sid_length_function)(PSID);
typedef BOOL(WINAPI *initialize_acl_function)(PACL, DWORD, DWORD);
typedef BOOL(WINAPI *add_allowed_function)(PACL, DWORD, DWORD, DWORD, PSID);
typedef BOOL(WINAPI *add_label_function)(PACL, DWORD, DWORD, DWORD, PSID);
typedef BOOL(WINAPI *initialize_descriptor_function)(PSECURITY_DESCRIPTOR, DWORD);
typedef BOOL(WINAPI *set_acl_function)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
typedef BOOL(WINAPI *set_control_function)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                           SECURITY_DESCRIPTOR_CONTROL);

// An entry's size with its SID (the SID takes the place of SidStart).
enum {
    ALLOWED_ENTRY_ROOM = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE,
    LABEL_ENTRY_ROOM = sizeof(SYSTEM_MANDATORY_LABEL_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE,
};

// A SID of any kind, DWORD-aligned.
union sid_bytes {
    SID sid;
    DWORD words[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
};
// An ACL with room for its entries, DWORD-aligned as the calls ask.
union dacl_bytes {
    ACL acl;
    DWORD words[(sizeof(ACL) + 3 * ALLOWED_ENTRY_ROOM) / sizeof(DWORD) + 1];
};
union sacl_bytes {
    ACL acl;
    DWORD words[(sizeof(ACL) + LABEL_ENTRY_ROOM) / sizeof(DWORD) + 1];
};

// The descriptor (absolute: it points to the ACLs beside it) lives as long
// as the process.
static sid_bytes system_sid, administrators_sid, high_label_sid;
static dacl_bytes dacl;
static sacl_bytes sacl;
static SECURITY_DESCRIPTOR descriptor;
static SECURITY_ATTRIBUTES attributes;
static bool built;

// The descriptor is built with KERNELBASE's calls, which every process has
// loaded: its text form ("D:P(A;OICI;FA;;;user)...") would need ADVAPI32's
// SDDL parser and a start would load ADVAPI32 for it.
static bool build_descriptor(const process_token *token)
{
    create_sid_function create_sid = system_call<create_sid_function>(L"kernelbase.dll", "CreateWellKnownSid");
    sid_length_function sid_length = system_call<sid_length_function>(L"kernelbase.dll", "GetLengthSid");
    initialize_acl_function initialize_acl =
        system_call<initialize_acl_function>(L"kernelbase.dll", "InitializeAcl");
    add_allowed_function add_allowed = system_call<add_allowed_function>(L"kernelbase.dll", "AddAccessAllowedAceEx");
    add_label_function add_label = system_call<add_label_function>(L"kernelbase.dll", "AddMandatoryAce");
    initialize_descriptor_function initialize_descriptor =
        system_call<initialize_descriptor_function>(L"kernelbase.dll", "InitializeSecurityDescriptor");
    set_acl_function set_dacl = system_call<set_acl_function>(L"kernelbase.dll", "SetSecurityDescriptorDacl");
    set_acl_function set_sacl = system_call<set_acl_function>(L"kernelbase.dll", "SetSecurityDescriptorSacl");
    set_control_function set_control =
        system_call<set_control_function>(L"kernelbase.dll", "SetSecurityDescriptorControl");
    if (create_sid == nullptr || sid_length == nullptr || initialize_acl == nullptr || add_allowed == nullptr ||
        add_label == nullptr || initialize_descriptor == nullptr || set_dacl == nullptr || set_sacl == nullptr ||
        set_control == nullptr)
        return false;
    DWORD size = sizeof system_sid;
    if (!create_sid(WinLocalSystemSid, nullptr, &system_sid, &size))
        return false;
    size = sizeof administrators_sid;
    if (!create_sid(WinBuiltinAdministratorsSid, nullptr, &administrators_sid, &size))
        return false;
    size = sizeof high_label_sid;
    if (!create_sid(WinHighLabelSid, nullptr, &high_label_sid, &size))
        return false;
    PSID user = const_cast<SID *>(token->user);

    // Exactly as long as its entries, as the text form makes it (the room
    // above holds the largest SIDs).
    const DWORD entry = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    DWORD dacl_length =
        sizeof(ACL) + 3 * entry + sid_length(user) + sid_length(&system_sid) + sid_length(&administrators_sid);
    DWORD sacl_length =
        sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) - sizeof(DWORD) + sid_length(&high_label_sid);
    // Full control (FA), inherited by files and folders (OICI), in this
    // order: the user, SYSTEM, Administrators.
    const DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!initialize_acl(&dacl.acl, dacl_length, ACL_REVISION) ||
        !add_allowed(&dacl.acl, ACL_REVISION, inherited, FILE_ALL_ACCESS, user) ||
        !add_allowed(&dacl.acl, ACL_REVISION, inherited, FILE_ALL_ACCESS, &system_sid) ||
        !add_allowed(&dacl.acl, ACL_REVISION, inherited, FILE_ALL_ACCESS, &administrators_sid))
        return false;
    // Protected: no entry inherited from the folder above.
    if (!initialize_descriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !set_dacl(&descriptor, TRUE, &dacl.acl, FALSE) ||
        !set_control(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    if (!token->elevated)
        return true;
    // The High label, no write up, inherited by files and folders.
    return initialize_acl(&sacl.acl, sacl_length, ACL_REVISION) &&
           add_label(&sacl.acl, ACL_REVISION, inherited, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, &high_label_sid) &&
           set_sacl(&descriptor, TRUE, &sacl.acl, FALSE);
}

SECURITY_ATTRIBUTES *private_directory_attributes()
{
    if (built)
        return &attributes;
    const process_token *token = current_process_token();
    if (token == nullptr || !build_descriptor(token))
        return nullptr;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    built = true;
    return &attributes;
}
