// The reusable tree's names: which target specs make one, and the text form
// of the attached data's digest that names it (TREE_DIGEST_LENGTH hex
// digits, payload/format.h). The packer computes the digest over the whole
// attached data and writes it into the settings block (and, for --reuse,
// into the target spec: {CACHE_DIR}\Quelta\{PRODUCT}\<digest>); the
// launcher reads it from there and never hashes its data. Plain C++ without
// windows.h, for the launcher and the packer alike.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/format.h"

enum { DIGEST_TEXT_LENGTH = TREE_DIGEST_LENGTH };

// TREE_DIGEST_LENGTH digits of the bytes, two lower-case hex digits each,
// and a terminator into text.
template <typename Char> inline void format_digest(const unsigned char *bytes, Char text[DIGEST_TEXT_LENGTH + 1])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < DIGEST_TEXT_LENGTH; ++i)
        text[i] = static_cast<Char>(digits[(bytes[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0xF]);
    text[DIGEST_TEXT_LENGTH] = 0;
}

// True for exactly DIGEST_TEXT_LENGTH lower-case hex digits.
template <typename Char> inline bool digest_text_well_formed(const Char *text)
{
    for (int i = 0; i < DIGEST_TEXT_LENGTH; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return text[DIGEST_TEXT_LENGTH] == 0;
}

// True when spec holds a token named by one of the count names (in any
// letter case, as the launcher reads tokens).
template <typename Char> inline bool spec_has_token(const Char *spec, const char *const *names, int count)
{
    for (const Char *open = spec; *open != 0; ++open) {
        if (*open != '{')
            continue;
        const Char *close = open + 1;
        while (*close != 0 && *close != '}')
            ++close;
        if (*close == 0)
            return false;
        for (int i = 0; i < count; ++i) {
            const Char *at = open + 1;
            const char *n = names[i];
            while (at < close && *n != 0 && (*at == *n || *at == *n + ('a' - 'A')))
                ++at, ++n;
            if (at == close && *n == 0)
                return true;
        }
        open = close;
    }
    return false;
}

// True for a spec without {PID}, {TIME}, {TIME_US} and {RANDOM}: every run
// expands it to the same directory, which is then a reusable tree.
template <typename Char> inline bool target_spec_is_stable(const Char *spec)
{
    static const char *const per_run[] = {"PID", "TIME", "TIME_US", "RANDOM"};
    return !spec_has_token(spec, per_run, 4);
}

// True for a spec that takes a folder from the user's own settings or
// environment ({TEMP}, {HOME}, {CACHE_DIR}), which any process of the user
// can point elsewhere.
template <typename Char> inline bool spec_names_user_folder(const Char *spec)
{
    static const char *const user_folders[] = {"TEMP", "HOME", "CACHE_DIR"};
    return spec_has_token(spec, user_folders, 3);
}
