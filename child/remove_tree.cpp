#include "child/remove_tree.h"

#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/handle_files.h"
#include "platform/handle_name.h"
#include "platform/run_state.h"
#include "platform/worker_threads.h"

enum {
    SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
    // Enough to delete an entry, also a read-only one on a system without
    // the extended disposition.
    DELETE_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
    // Entries the calling thread takes on its own before it starts the
    // workers: a small tree (most of those the sweep removes) costs no
    // thread.
    ENTRIES_BEFORE_WORKERS = 64,
    // Entries handed to the workers and not yet taken. It bounds the
    // memory; each worker holds one entry open at a time.
    QUEUE_CAPACITY = 256,
    // The longest name a queued entry carries (a component of NTFS, FAT or
    // a Linux file system is at most 255 units); a longer one is taken by
    // the calling thread itself.
    QUEUED_NAME_CAPACITY = 255,
};

// One directory being emptied: its listing, which holds its handle, its
// name (where opened entries are checked), the entries of it handed to the
// workers and not done yet, and whether every entry met so far went. The
// levels form a stack on the heap that grows with the depth of the tree
// (no path, so no length limit).
struct removal_level {
    removal_level *parent;
    directory_listing listing;
    handle_name *name;  // as long as the name, or null
    size_t pending;
    bool all_removed;
};

// An entry handed to the workers: a file or a link, never entered.
struct queued_entry {
    removal_level *level;
    DWORD attributes;
    size_t length;
    wchar_t name[QUEUED_NAME_CAPACITY];
};

// What one thread needs to check an entry it opened: the entry's name and
// its directory's, read again when the directory was renamed.
struct entry_check {
    handle_name entry_name;
    handle_name directory_name;
};

// The state of one removal, on the heap. The calling thread lists every
// directory and takes the directories; once the tree proves large, the
// other entries go to a queue that the workers and the calling thread
// empty. lock guards the queue and every level's pending and all_removed.
struct removal_walk {
    removal_level *deepest;
    bool check_names;
    entry_check own;
    size_t entries_seen;
    bool pool_tried;
    unsigned workers;
    HANDLE threads[WORKER_THREADS_MAX];
    entry_check *worker_checks;
    volatile LONG next_worker_check;
    queued_entry *queue;
    size_t first, count;
    bool over;
    SRWLOCK lock;
    CONDITION_VARIABLE queued;  // an entry was queued, or the walk is over
    CONDITION_VARIABLE done;    // a queued entry was taken
};

enum entry_outcome { ENTRY_GONE, ENTRY_STAYED, ENTRY_ENTERED };

// The calling thread's check of opened entries, or null where none is
// needed.
static entry_check *own_check(removal_walk *walk)
{
    return walk->check_names ? &walk->own : nullptr;
}

static void *allocate(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

static void release(void *block)
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

static removal_walk *start_walk()
{
    removal_walk *walk = static_cast<removal_walk *>(allocate(sizeof(removal_walk)));
    if (walk == nullptr)
        return nullptr;
    walk->deepest = nullptr;
    walk->check_names = relative_opens_may_stray();
    walk->entries_seen = 0;
    walk->pool_tried = false;
    walk->workers = 0;
    walk->worker_checks = nullptr;
    walk->next_worker_check = 0;
    walk->queue = nullptr;
    walk->first = 0;
    walk->count = 0;
    walk->over = false;
    InitializeSRWLock(&walk->lock);
    InitializeConditionVariable(&walk->queued);
    InitializeConditionVariable(&walk->done);
    return walk;
}

static void stop_workers(removal_walk *walk)
{
    if (walk->workers > 0) {
        AcquireSRWLockExclusive(&walk->lock);
        walk->over = true;
        ReleaseSRWLockExclusive(&walk->lock);
        WakeAllConditionVariable(&walk->queued);
        join_worker_threads(walk->threads, walk->workers);
        walk->workers = 0;
    }
    release(walk->queue);
    release(walk->worker_checks);
    walk->queue = nullptr;
    walk->worker_checks = nullptr;
}

static void end_walk(removal_walk *walk)
{
    stop_workers(walk);
    release(walk);
}

// A copy of name as long as it is.
static handle_name *copy_of_name(const handle_name *name)
{
    handle_name *copy = static_cast<handle_name *>(allocate(offsetof(FILE_NAME_INFO, FileName) + name->info.FileNameLength));
    if (copy != nullptr)
        copy_handle_name(copy, name);
    return copy;
}

// False when no level can be had: the directory then stays as it is.
static bool push_level(removal_walk *walk, HANDLE directory, const handle_name *name)
{
    removal_level *level = static_cast<removal_level *>(allocate(sizeof(removal_level)));
    if (level == nullptr)
        return false;
    level->name = nullptr;
    if (walk->check_names && (level->name = copy_of_name(name)) == nullptr) {
        release(level);
        return false;
    }
    level->parent = walk->deepest;
    start_listing(&level->listing, directory);
    level->pending = 0;
    level->all_removed = true;
    walk->deepest = level;
    return true;
}

static bool is_gone_error(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The opened entry must be the one at name in the directory (only where
// an open can stray: Wine). The directory itself may have been renamed
// meanwhile: its name is read again once.
static bool opened_entry_is_listed(entry_check *check, HANDLE directory, const handle_name *directory_name,
                                   HANDLE entry, const wchar_t *name, size_t length)
{
    if (!read_handle_name(entry, &check->entry_name))
        return false;
    if (is_entry_of(directory_name, &check->entry_name, name, length))
        return true;
    return read_handle_name(directory, &check->directory_name) &&
           is_entry_of(&check->directory_name, &check->entry_name, name, length);
}

// Opens the entry name inside directory (named directory_name where names
// are checked) as itself and deletes it,
// or hands back a plain directory (enterable: the caller may list it) to be
// emptied first; its name is then in check->entry_name. attributes are the
// listing's: under Wine the listing is the only place that shows a Unix
// link to a directory as a reparse point (a link to a file it shows as a
// plain file, and only the name check tells it).
static entry_outcome take_entry(entry_check *check, HANDLE directory, const handle_name *directory_name,
                                const wchar_t *name, size_t length, DWORD attributes, HANDLE *entered)
{
    bool enterable = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    DWORD access = DELETE_ACCESS | (enterable ? FILE_LIST_DIRECTORY : 0);
    HANDLE entry = open_relative(directory, name, length, access, SHARE_ALL, RELATIVE_ANY);
    if (entry == INVALID_HANDLE_VALUE)
        return is_gone_error(GetLastError()) ? ENTRY_GONE : ENTRY_STAYED;
    if (check != nullptr && !opened_entry_is_listed(check, directory, directory_name, entry, name, length)) {
        CloseHandle(entry);
        return ENTRY_STAYED;
    }
    if (enterable && is_plain_directory_handle(entry)) {
        *entered = entry;
        return ENTRY_ENTERED;
    }
    // A link (the handle shows it as a reparse point), a file, or a
    // directory that came in place of a listed file: it goes as itself,
    // and a directory with entries can't.
    bool deleted = delete_by_handle(entry);
    CloseHandle(entry);
    return deleted ? ENTRY_GONE : ENTRY_STAYED;
}

// The oldest queued entry, out of the queue (lock held, count > 0).
static queued_entry *next_queued(removal_walk *walk)
{
    queued_entry *entry = &walk->queue[walk->first];
    walk->first = (walk->first + 1) % QUEUE_CAPACITY;
    --walk->count;
    return entry;
}

// Takes a queued entry, copied out first (its slot may be refilled once
// the lock is let go), and counts it done for its level. Called and
// returns with the lock held.
static void take_queued(removal_walk *walk, entry_check *check, const queued_entry *slot)
{
    queued_entry entry;
    memcpy(&entry, slot, offsetof(queued_entry, name) + slot->length * sizeof(wchar_t));
    ReleaseSRWLockExclusive(&walk->lock);
    HANDLE entered = INVALID_HANDLE_VALUE;
    entry_outcome outcome = take_entry(check, entry.level->listing.directory, entry.level->name, entry.name,
                                       entry.length, entry.attributes, &entered);
    AcquireSRWLockExclusive(&walk->lock);
    if (outcome != ENTRY_GONE)
        entry.level->all_removed = false;
    --entry.level->pending;
    WakeAllConditionVariable(&walk->done);
}

// A worker: takes queued entries until the walk is over. Nothing here
// ends the process; an entry that can't go only stays.
static DWORD WINAPI remove_queued_entries(void *argument)
{
    removal_walk *walk = static_cast<removal_walk *>(argument);
    LONG index = InterlockedIncrement(&walk->next_worker_check) - 1;
    entry_check *check = walk->check_names ? &walk->worker_checks[index] : nullptr;
    AcquireSRWLockExclusive(&walk->lock);
    for (;;) {
        while (walk->count == 0 && !walk->over)
            SleepConditionVariableSRW(&walk->queued, &walk->lock, INFINITE, 0);
        if (walk->count == 0)
            break;
        take_queued(walk, check, next_queued(walk));
    }
    ReleaseSRWLockExclusive(&walk->lock);
    return 0;
}

// The pool, once the tree has more entries than a small one: the calling
// thread is one of its threads. With a pool of one, or when no memory or
// no thread can be had, the calling thread goes on alone.
static void start_workers(removal_walk *walk)
{
    walk->pool_tried = true;
    unsigned threads = worker_thread_count();
    if (threads <= 1)
        return;
    unsigned workers = threads - 1;
    walk->queue = static_cast<queued_entry *>(allocate(QUEUE_CAPACITY * sizeof(queued_entry)));
    if (walk->check_names)
        walk->worker_checks = static_cast<entry_check *>(allocate(workers * sizeof(entry_check)));
    if (walk->queue != nullptr && (walk->worker_checks != nullptr || !walk->check_names))
        walk->workers = start_worker_threads(remove_queued_entries, walk, workers, walk->threads);
    if (walk->workers == 0)
        stop_workers(walk);
}

// Hands a file or a link of level to the pool. A full queue makes the
// calling thread take its oldest entry itself, so the queue stays bounded.
static void queue_entry(removal_walk *walk, removal_level *level, const directory_entry *listed)
{
    AcquireSRWLockExclusive(&walk->lock);
    while (walk->count == QUEUE_CAPACITY)
        take_queued(walk, own_check(walk), next_queued(walk));
    queued_entry *entry = &walk->queue[(walk->first + walk->count) % QUEUE_CAPACITY];
    entry->level = level;
    entry->attributes = listed->attributes;
    entry->length = listed->length;
    wmemcpy(entry->name, listed->name, listed->length);
    ++walk->count;
    ++level->pending;
    ReleaseSRWLockExclusive(&walk->lock);
    WakeConditionVariable(&walk->queued);
}

// Waits until every queued entry of level is done, taking queued entries
// meanwhile, and gives whether all of level's entries went.
static bool finish_level(removal_walk *walk, removal_level *level)
{
    AcquireSRWLockExclusive(&walk->lock);
    while (level->pending > 0) {
        if (walk->count > 0)
            take_queued(walk, own_check(walk), next_queued(walk));
        else
            SleepConditionVariableSRW(&walk->done, &walk->lock, INFINITE, 0);
    }
    bool all_removed = level->all_removed;
    ReleaseSRWLockExclusive(&walk->lock);
    return all_removed;
}

static void mark_stayed(removal_walk *walk, removal_level *level)
{
    AcquireSRWLockExclusive(&walk->lock);
    level->all_removed = false;
    ReleaseSRWLockExclusive(&walk->lock);
}

// One listed entry of the deepest level: a plain directory is entered by
// the calling thread, anything else goes to the pool once it runs.
static void take_listed(removal_walk *walk, const directory_entry *listed)
{
    removal_level *level = walk->deepest;
    bool directory = (listed->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (listed->attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!walk->pool_tried && ++walk->entries_seen > ENTRIES_BEFORE_WORKERS)
        start_workers(walk);
    if (!directory && walk->workers > 0 && listed->length <= QUEUED_NAME_CAPACITY) {
        queue_entry(walk, level, listed);
        return;
    }
    HANDLE entered = INVALID_HANDLE_VALUE;
    entry_outcome outcome = take_entry(own_check(walk), level->listing.directory, level->name, listed->name,
                                       listed->length, listed->attributes, &entered);
    if (outcome == ENTRY_ENTERED && !push_level(walk, entered, &walk->own.entry_name)) {
        CloseHandle(entered);
        outcome = ENTRY_STAYED;
    }
    if (outcome == ENTRY_STAYED)
        mark_stayed(walk, level);
}

// Depth first over the stack of levels: each directory's listing goes on
// where it was left when the walk comes back from a directory inside it,
// and a directory goes once its last entry is gone, its queued ones
// included (bottom up). An entry that can't go is passed over, so the walk
// ends with every listing. top is the caller's and stays open.
static bool walk_tree(removal_walk *walk, HANDLE top, const handle_name *top_name)
{
    if (!push_level(walk, top, top_name))
        return false;
    for (;;) {
        removal_level *level = walk->deepest;
        directory_entry entry;
        if (next_listed_entry(&level->listing, &entry)) {
            take_listed(walk, &entry);
            continue;
        }
        // The listing is over; one that failed half-way left entries.
        bool listed_all = GetLastError() == ERROR_NO_MORE_FILES;
        bool removed = finish_level(walk, level) && listed_all && delete_by_handle(level->listing.directory);
        removal_level *parent = level->parent;
        walk->deepest = parent;
        if (parent != nullptr)
            CloseHandle(level->listing.directory);
        release(level->name);
        release(level);
        if (parent == nullptr)
            return removed;
        if (!removed)
            mark_stayed(walk, parent);
    }
}

bool remove_held_tree(HANDLE directory)
{
    removal_walk *walk = start_walk();
    if (walk == nullptr)
        return false;
    bool removed = (!walk->check_names || read_handle_name(directory, &walk->own.directory_name)) &&
                   walk_tree(walk, directory, &walk->own.directory_name);
    end_walk(walk);
    return removed;
}

bool remove_tree_at(HANDLE parent, const wchar_t *name, size_t length)
{
    removal_walk *walk = start_walk();
    if (walk == nullptr)
        return false;
    // No listing tells what the entry is: it is opened as a directory may
    // be, and entered when its handle shows a plain directory.
    bool removed = false;
    if (!walk->check_names || read_handle_name(parent, &walk->own.directory_name)) {
        HANDLE entered = INVALID_HANDLE_VALUE;
        entry_outcome outcome = take_entry(own_check(walk), parent, &walk->own.directory_name, name, length,
                                           FILE_ATTRIBUTE_DIRECTORY, &entered);
        removed = outcome == ENTRY_GONE;
        if (outcome == ENTRY_ENTERED) {
            removed = walk_tree(walk, entered, &walk->own.entry_name);
            CloseHandle(entered);
        }
    }
    end_walk(walk);
    return removed;
}

bool remove_tree(const wchar_t *path)
{
    wchar_t parent_path[PATH_CAPACITY];
    copy_to_buffer(parent_path, path, PATH_CAPACITY);
    size_t length = wcslen(parent_path);
    while (length > 0 && parent_path[length - 1] == L'\\')
        parent_path[--length] = L'\0';
    wchar_t *separator = wcsrchr(parent_path, L'\\');
    if (separator == nullptr || separator[1] == L'\0')
        return false;
    const wchar_t *name = separator + 1;
    // "C:\name": the parent is the root, whose backslash stays.
    wchar_t name_copy[MAX_PATH + 1];
    size_t name_length = wcslen(name);
    if (name_length > MAX_PATH)
        return false;
    wmemcpy(name_copy, name, name_length + 1);
    separator[separator == parent_path || separator[-1] == L':' ? 1 : 0] = L'\0';
    HANDLE parent = CreateFileW(parent_path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (parent == INVALID_HANDLE_VALUE)
        return is_gone_error(GetLastError());
    bool removed = remove_tree_at(parent, name_copy, name_length);
    CloseHandle(parent);
    return removed;
}
