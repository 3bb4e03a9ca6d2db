#include "payload/names_meet.h"

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

enum place_kind { PLACE_FILE, PLACE_FOLDER };

// A name or folder seen so far: its text (length units of an entry's name)
// and whether it is a file's or a folder's.
struct place {
    const wchar_t *text;
    size_t length;
    place_kind kind;
};

static wchar_t fold(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
}

static uint32_t place_hash(const wchar_t *text, size_t length)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ fold(text[i])) * 16777619u;
    return hash;
}

static bool same_folded(const wchar_t *a, const wchar_t *b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Open addressing; capacity a power of two, at least twice the places.
static place *places;
static size_t capacity_mask;

static place *find_or_add(const wchar_t *text, size_t length, place_kind kind, bool *found)
{
    for (size_t i = place_hash(text, length) & capacity_mask;; i = (i + 1) & capacity_mask) {
        place &slot = places[i];
        if (slot.text == nullptr) {
            slot = {text, length, kind};
            *found = false;
            return &slot;
        }
        if (slot.length == length && same_folded(slot.text, text, length)) {
            *found = true;
            return &slot;
        }
    }
}

static bool beyond_ascii_rules(const wchar_t *name, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (name[i] >= 0x80 || name[i] == L'~')
            return true;
    return false;
}

void mark_names_made_alone(unpack_entry *entries, size_t count)
{
    // Every entry adds its name and at most one folder per backslash.
    size_t needed = 0;
    for (size_t i = 0; i < count; ++i) {
        ++needed;
        for (size_t j = 0; j < entries[i].name_length; ++j)
            needed += entries[i].name[j] == L'\\';
    }
    size_t capacity = 16;
    while (capacity < 2 * needed)
        capacity *= 2;
    places = static_cast<place *>(calloc(capacity, sizeof(place)));
    // Without the table every entry is made alone: slower, the same result.
    for (size_t i = 0; i < count; ++i)
        entries[i].made_alone = places == nullptr;
    if (places == nullptr)
        return;
    capacity_mask = capacity - 1;

    for (size_t i = 0; i < count; ++i) {
        unpack_entry &entry = entries[i];
        bool alone = beyond_ascii_rules(entry.name, entry.name_length);
        bool found = false;
        for (size_t cut = 0; cut < entry.name_length; ++cut) {
            if (entry.name[cut] != L'\\')
                continue;
            place *folder = find_or_add(entry.name, cut, PLACE_FOLDER, &found);
            // A folder where a file is, or one first named in other cases.
            if (found && (folder->kind == PLACE_FILE || wmemcmp(folder->text, entry.name, cut) != 0))
                alone = true;
        }
        find_or_add(entry.name, entry.name_length, PLACE_FILE, &found);
        // A second file of the name, or a file where a folder is.
        if (found)
            alone = true;
        entry.made_alone = alone;
    }
    free(places);
    places = nullptr;
}
