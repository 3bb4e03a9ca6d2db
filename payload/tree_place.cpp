#include "payload/tree_place.h"

#include <wchar.h>

#include "platform/bounded.h"
#include "platform/pinned_descend.h"
#include "platform/private_directory.h"
#include "platform/user_profile.h"

pinned_directory tree_parent;

static bool is_missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

static bool give_up()
{
    release_pinned(&tree_parent);
    return false;
}

// Pins the nearest existing ancestor of path (path itself when it exists);
// gives the length of the part of path that it covers, 0 when none can be
// pinned.
static size_t pin_nearest_existing(const wchar_t *path)
{
    wchar_t existing[PATH_CAPACITY];
    copy_to_buffer(existing, path, PATH_CAPACITY);
    size_t length = wcslen(existing);
    while (!pin_directory(&tree_parent, existing)) {
        wchar_t *slash = wcsrchr(existing, L'\\');
        if (!is_missing(GetLastError()) || slash == nullptr || slash[1] == L'\0')
            return 0;
        length = static_cast<size_t>(slash - existing);
        // "C:\a" goes up to "C:\", the root keeping its backslash.
        existing[length == 2 && existing[1] == L':' ? 3 : length] = L'\0';
    }
    return length;
}

// An elevated launcher keeps code only where no process of lower rights can
// change it or lead it elsewhere. The profile folder is compared as stored:
// one that is itself a link matches no final path, and such a run falls
// back.
static bool place_allowed(bool user_folder)
{
    if (!pinned_on_secure_volume(&tree_parent))
        return false;
    if (!user_folder)
        return true;
    wchar_t profile[PATH_CAPACITY];
    return user_profile_path(profile) && path_is_within(tree_parent.path, profile);
}

static bool private_descriptor(PSECURITY_DESCRIPTOR *descriptor)
{
    SECURITY_ATTRIBUTES *attributes = private_directory_attributes();
    if (attributes == nullptr)
        return false;
    *descriptor = attributes->lpSecurityDescriptor;
    return true;
}

bool pin_tree_parent(const wchar_t *parent_path, bool elevated, bool user_folder)
{
    // Another machine is never asked, not even for a name.
    if (elevated && parent_path[0] == L'\\' && parent_path[1] == L'\\')
        return false;
    size_t covered = pin_nearest_existing(parent_path);
    if (covered == 0)
        return give_up();
    if (elevated && !place_allowed(user_folder))
        return give_up();
    // The private descriptor is built only for a folder to be made: a
    // repeated start, whose folders all exist, needs none.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    for (const wchar_t *at = parent_path + covered; *at != L'\0';) {
        while (*at == L'\\')
            ++at;
        const wchar_t *end = at;
        while (*end != L'\0' && *end != L'\\')
            ++end;
        if (end == at)
            break;
        if (elevated && descriptor == nullptr && !private_descriptor(&descriptor))
            return give_up();
        if (!pin_child_directory(&tree_parent, at, static_cast<size_t>(end - at), descriptor))
            return give_up();
        at = end;
    }
    return true;
}
