#include "payload/unpack_pipeline.h"

#include <stdlib.h>

#include "child/run_end.h"
#include "payload/stream.h"
#include "payload/target_tree.h"
#include "payload/unpack.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/handle_files.h"
#include "platform/run_state.h"
#include "platform/worker_threads.h"

unsigned unpack_workers_override = 0;

enum file_state : unsigned char { ENTRY_WAITING, ENTRY_MAKING, ENTRY_OPEN, ENTRY_CLOSED, ENTRY_NOT_MADE };
enum failure_kind { FAILED_OPEN, FAILED_WRITE, FAILED_DECODE, FAILED_TABLE };
enum {
    NO_PIECE = -1,
    // Entries past the decoder's that are made before any queued write.
    MAKE_AHEAD = 4,
    // Pieces the decoder decodes between two turns of the lock.
    DECODE_BATCH = 8,
    // A table with fewer files and bytes is unpacked by the decoding thread
    // alone.
    FILES_BEFORE_WORKERS = 16,
};
static const uint64_t BYTES_BEFORE_WORKERS = 4u << 20;

// A write of one piece, or (piece NO_PIECE) the close of an empty file;
// next links the jobs of one file in order.
struct write_job {
    size_t entry;
    int piece;
    DWORD length;
    int next;
};

// Per entry, what the threads have done with its file.
struct entry_progress {
    HANDLE file;
    int folder_slot;
    unsigned pieces_left;  // queued, not yet written
    int first_job, last_job;
    file_state state;
    bool all_queued;  // the decoder has queued its last piece
    // Its jobs are listed as ready or a worker is writing them: one worker
    // at a time writes a file, in order (writers of one file only wait for
    // each other in the file system).
    bool listed;
};

// The pipeline's state, all of it under lock. Workers sleep on work_ready
// and wake one another while work is left; the decoder sleeps on
// decoder_ready, woken after every job while it waits.
static SRWLOCK lock = SRWLOCK_INIT;
static CONDITION_VARIABLE work_ready = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE decoder_ready = CONDITION_VARIABLE_INIT;
static bool decoder_waiting;
static const unpack_entry *table;
static size_t table_count;
static entry_progress *progress;
// The pieces handed out and not yet written: where their bytes lie (in the
// decoder's ring), which the decoder must not overwrite meanwhile. Only the
// decoder sets a piece's place, under the lock; a worker clears it, under
// the lock too, once the write has read the bytes. The decoder may look
// without the lock: what it sees is at worst a piece already written.
static const unsigned char *piece_data[PIECES_IN_FLIGHT];
static DWORD piece_length[PIECES_IN_FLIGHT];
// What still needs a piece: its write, and its hash where the workers hash
// the frame's content for the checksum. Free at none.
static unsigned char piece_holds[PIECES_IN_FLIGHT];
static int free_pieces[PIECES_IN_FLIGHT];
static int free_piece_count;
// The pieces to hash, in the order the decoder handed them out; one worker
// at a time hashes them.
static int hash_queue[PIECES_IN_FLIGHT];
static unsigned hash_head, hash_count;
static bool hashing;
// A worker touches the ring's pages ahead of the decoder; none does once
// the decoder is done.
static bool touching, touch_over;
enum { JOBS_CAPACITY = PIECES_IN_FLIGHT + OPEN_FILES_LIMIT, NO_JOB = -1 };
static write_job jobs[JOBS_CAPACITY];
static int free_job;
static unsigned queued_jobs;
// Files with queued jobs and no worker writing them, oldest first.
static size_t ready[OPEN_FILES_LIMIT];
static size_t ready_head, ready_count;
static size_t next_to_make;    // entries are made in table order
static size_t decoding_entry;  // the entry the decoder is at
static size_t make_limit;      // none at or past it is made
static size_t settled_before;  // every entry before it is made or not made
static unsigned making;        // makes in flight
static bool alone_in_flight;   // one of them must be alone
static unsigned open_files;    // made, not yet closed (also while making)
static unsigned busy;          // jobs being carried out
static unsigned workers;
static bool quit;
// The first entry whose file can't be made or written, with its error;
// table_count when none has failed.
static size_t failed_entry;
static failure_kind failed_kind;
static DWORD failed_error;

// With the lock held: one need of the piece is met.
static void release_piece(int piece)
{
    if (--piece_holds[piece] > 0)
        return;
    __atomic_store_n(&piece_data[piece], nullptr, __ATOMIC_RELEASE);
    free_pieces[free_piece_count++] = piece;
}

static void record_failure(size_t entry, failure_kind kind, DWORD error)
{
    if (entry >= failed_entry)
        return;
    failed_entry = entry;
    failed_kind = kind;
    failed_error = error;
    // Nothing past it is worth making.
    if (make_limit > entry + 1)
        make_limit = entry + 1;
}

static bool may_make_next()
{
    if (next_to_make >= make_limit || open_files >= OPEN_FILES_LIMIT || alone_in_flight)
        return false;
    return !table[next_to_make].made_alone || (settled_before == next_to_make && making == 0);
}

static void settle()
{
    while (settled_before < table_count && progress[settled_before].state != ENTRY_WAITING &&
           progress[settled_before].state != ENTRY_MAKING)
        ++settled_before;
}

// Carried out with the lock released; each retakes it to publish.
static void make_file(size_t entry)
{
    int slot = -1;
    HANDLE file = create_tree_file(table[entry].name, table[entry].name_length, entry, &slot);
    DWORD error = GetLastError();
    AcquireSRWLockExclusive(&lock);
    entry_progress &p = progress[entry];
    p.folder_slot = slot;
    if (file == INVALID_HANDLE_VALUE) {
        p.state = ENTRY_NOT_MADE;
        --open_files;
        record_failure(entry, FAILED_OPEN, error);
    } else {
        p.file = file;
        p.state = ENTRY_OPEN;
    }
    --making;
    if (table[entry].made_alone)
        alone_in_flight = false;
    settle();
}

// A write may succeed with fewer bytes than asked (Wine's does when the disk
// fills up): the rest is written by the next call, which then fails with the
// real reason. A call that succeeds without writing anything would leave the
// file short: that is a failure. The pieces of a file are written in order
// at the file's position (Wine takes about ten times as long for a write
// at a given offset).
static DWORD write_piece(HANDLE file, const unsigned char *data, DWORD length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!write_file_call(file, data, length, &written, nullptr))
            return last_system_error();
        if (written == 0 || written > length)
            return ERROR_WRITE_FAULT;
        data += written;
        length -= written;
    }
    return ERROR_SUCCESS;
}

// With the lock held: writes the jobs queued for entry, all that are there
// at once with the lock released (fewer turns of the lock, which the
// decoder needs for every piece), until none is left; closes its file once
// the decoder has queued its last piece and all are written.
static void write_queued(size_t entry)
{
    entry_progress &p = progress[entry];
    while (p.first_job != NO_JOB) {
        int chain = p.first_job;
        p.first_job = NO_JOB;
        // Pieces of an entry after the first failure are not written: they
        // are taken back anyway.
        bool wanted = entry < failed_entry;
        ReleaseSRWLockExclusive(&lock);
        DWORD error = ERROR_SUCCESS;
        for (int j = chain; j != NO_JOB && wanted && error == ERROR_SUCCESS; j = jobs[j].next)
            if (jobs[j].piece != NO_PIECE)
                error = write_piece(p.file, piece_data[jobs[j].piece], jobs[j].length);
        AcquireSRWLockExclusive(&lock);
        if (error != ERROR_SUCCESS)
            record_failure(entry, FAILED_WRITE, error);
        for (int j = chain; j != NO_JOB;) {
            int next = jobs[j].next;
            if (jobs[j].piece != NO_PIECE) {
                release_piece(jobs[j].piece);
                --p.pieces_left;
            }
            jobs[j].next = free_job;
            free_job = j;
            --queued_jobs;
            j = next;
        }
        if (decoder_waiting)
            WakeConditionVariable(&decoder_ready);
    }
    if (p.pieces_left > 0 || !p.all_queued)
        return;
    ReleaseSRWLockExclusive(&lock);
    CloseHandle(p.file);
    AcquireSRWLockExclusive(&lock);
    p.file = INVALID_HANDLE_VALUE;
    p.state = ENTRY_CLOSED;
    --open_files;
}

// With the lock held, after a job has changed the state.
static void job_done()
{
    --busy;
    if (decoder_waiting)
        WakeConditionVariable(&decoder_ready);
}

static bool touch_wanted()
{
    return !touching && !touch_over && ring_touch_due();
}

// With the lock held, taking a job: another worker takes what is left.
static void hand_on()
{
    if (workers > 0 && (ready_count > 0 || may_make_next() || (hash_count > 0 && !hashing) || touch_wanted()))
        WakeConditionVariable(&work_ready);
}

// With the lock held: takes the oldest ready file and writes its jobs
// until it has none. False when no file is ready.
static bool take_write_job()
{
    if (ready_count == 0)
        return false;
    size_t entry = ready[ready_head];
    ready_head = (ready_head + 1) % OPEN_FILES_LIMIT;
    --ready_count;
    ++busy;
    hand_on();
    write_queued(entry);
    progress[entry].listed = false;
    job_done();
    return true;
}

// With the lock held: hashes every piece waiting to be hashed, in order,
// with the lock released. False when there is none or another worker is
// at it.
static bool take_hash_job()
{
    if (hashing || hash_count == 0)
        return false;
    hashing = true;
    unsigned count = hash_count;
    ++busy;
    hand_on();
    ReleaseSRWLockExclusive(&lock);
    // The decoder only appends behind these.
    for (unsigned k = 0; k < count; ++k) {
        int piece = hash_queue[(hash_head + k) % PIECES_IN_FLIGHT];
        stream_hash_bytes(piece_data[piece], piece_length[piece]);
    }
    AcquireSRWLockExclusive(&lock);
    for (unsigned k = 0; k < count; ++k)
        release_piece(hash_queue[(hash_head + k) % PIECES_IN_FLIGHT]);
    hash_head = (hash_head + count) % PIECES_IN_FLIGHT;
    hash_count -= count;
    hashing = false;
    job_done();
    return true;
}

// With the lock held: touches the next chunk of the ring's pages ahead of
// the decoder, with the lock released.
static bool take_touch_job()
{
    if (!touch_wanted())
        return false;
    touching = true;
    ++busy;
    hand_on();
    ReleaseSRWLockExclusive(&lock);
    touch_ring_ahead();
    AcquireSRWLockExclusive(&lock);
    touching = false;
    job_done();
    return true;
}

static bool take_make_job()
{
    if (!may_make_next())
        return false;
    size_t entry = next_to_make++;
    progress[entry].state = ENTRY_MAKING;
    ++making;
    ++open_files;
    if (table[entry].made_alone)
        alone_in_flight = true;
    ++busy;
    hand_on();
    ReleaseSRWLockExclusive(&lock);
    make_file(entry);
    job_done();
    return true;
}

// With the lock held: takes the next piece of work and carries it out,
// returning with the lock held. False when there is none to take. Files
// the decoder is about to need are made first, so that it never waits for
// one while writes are queued; beyond that, writes come first.
static bool work_once()
{
    if (take_hash_job())
        return true;
    if (next_to_make < decoding_entry + MAKE_AHEAD && take_make_job())
        return true;
    if (take_touch_job())
        return true;
    return take_write_job() || take_make_job();
}

static DWORD WINAPI worker_main(void *)
{
    AcquireSRWLockExclusive(&lock);
    while (!quit)
        if (!work_once())
            SleepConditionVariableSRW(&work_ready, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
    return 0;
}

// The decoder, with the lock held: waits for a change, or without
// workers makes one.
static void wait_for_change()
{
    if (workers == 0 && work_once())
        return;
    decoder_waiting = true;
    SleepConditionVariableSRW(&decoder_ready, &lock, INFINITE, 0);
    decoder_waiting = false;
}

static void queue_job(const write_job &job)
{
    int slot = free_job;
    free_job = jobs[slot].next;
    jobs[slot] = job;
    jobs[slot].next = NO_JOB;
    entry_progress &p = progress[job.entry];
    if (p.first_job == NO_JOB)
        p.first_job = slot;
    else
        jobs[p.last_job].next = slot;
    p.last_job = slot;
    ++queued_jobs;
    if (p.listed)
        return;
    p.listed = true;
    ready[(ready_head + ready_count) % OPEN_FILES_LIMIT] = job.entry;
    ++ready_count;
    if (workers > 0)
        WakeConditionVariable(&work_ready);
}

// The batch of pieces the decoder fills with the lock released: their
// slots, lengths and bytes, how many are decoded and how many of those are
// queued, and how many bytes of the entry are queued before them.
static size_t batch_entry;
static int batch_pieces[DECODE_BATCH];
static DWORD batch_lengths[DECODE_BATCH];
static const unsigned char *batch_data[DECODE_BATCH];
static int batch_count, batch_decoded, batch_queued;
static uint64_t batch_offset;

// With the lock held: queues the batch's decoded pieces not yet queued.
static void queue_decoded_pieces()
{
    if (batch_queued < batch_decoded && hash_count == 0 && !hashing && workers > 0 && stream_needs_hashes())
        WakeConditionVariable(&work_ready);
    entry_progress &p = progress[batch_entry];
    for (; batch_queued < batch_decoded; ++batch_queued) {
        int piece = batch_pieces[batch_queued];
        DWORD length = batch_lengths[batch_queued];
        piece_data[piece] = batch_data[batch_queued];
        piece_length[piece] = length;
        piece_holds[piece] = 1;
        if (stream_needs_hashes()) {
            ++piece_holds[piece];
            hash_queue[(hash_head + hash_count++) % PIECES_IN_FLIGHT] = piece;
        }
        ++p.pieces_left;
        batch_offset += length;
        p.all_queued = batch_offset == table[batch_entry].size;
        queue_job({batch_entry, piece, length, NO_JOB});
    }
}

static bool overlaps(const unsigned char *a, size_t a_size, const unsigned char *b, size_t b_size)
{
    uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + b_size && b0 < a0 + a_size;
}

static bool place_in_use(const unsigned char *start, size_t size)
{
    for (int i = 0; i < PIECES_IN_FLIGHT; ++i) {
        const unsigned char *data = __atomic_load_n(&piece_data[i], __ATOMIC_ACQUIRE);
        if (data != nullptr && overlaps(data, piece_length[i], start, size))
            return true;
    }
    return false;
}

static bool batch_lies_in(const unsigned char *start, size_t size)
{
    for (int k = batch_queued; k < batch_decoded; ++k)
        if (overlaps(batch_data[k], batch_lengths[k], start, size))
            return true;
    return false;
}

// The decoder is about to write [start, start + size). Nearly always
// nothing handed out lies there, which it sees without the lock; otherwise
// what it has decoded of its batch goes to the writers first (a piece of
// it may lie there), and it waits while a write still reads bytes there.
static void wait_for_place(const unsigned char *start, size_t size)
{
    if (!batch_lies_in(start, size) && !place_in_use(start, size))
        return;
    AcquireSRWLockExclusive(&lock);
    queue_decoded_pieces();
    while (place_in_use(start, size))
        wait_for_change();
    ReleaseSRWLockExclusive(&lock);
}

// The take that ends the frame: every piece handed out before it hashed,
// the pieces of the batch first queued.
static void wait_for_hashes()
{
    AcquireSRWLockExclusive(&lock);
    queue_decoded_pieces();
    hand_on();
    while (hash_count > 0 || hashing)
        wait_for_change();
    ReleaseSRWLockExclusive(&lock);
}

// Decodes the entry's bytes piece by piece into free slots and queues their
// writes. False when the decoder stops here: the stream fails
// (*decode_failed) or an entry up to this one has failed.
static bool decode_entry(size_t entry, bool *decode_failed)
{
    AcquireSRWLockExclusive(&lock);
    decoding_entry = entry;
    while (progress[entry].state <= ENTRY_MAKING && failed_entry > entry)
        wait_for_change();
    uint64_t size = table[entry].size;
    if (failed_entry <= entry) {
        ReleaseSRWLockExclusive(&lock);
        return false;
    }
    if (size == 0) {
        progress[entry].all_queued = true;
        queue_job({entry, NO_PIECE, 0, NO_JOB});
    }
    batch_entry = entry;
    batch_offset = 0;
    while (batch_offset < size) {
        while (free_piece_count == 0 && failed_entry > entry)
            wait_for_change();
        if (failed_entry <= entry) {
            ReleaseSRWLockExclusive(&lock);
            return false;
        }
        // As many free slots as the rest of the file needs, up to a batch,
        // decoded with the lock released and queued at once.
        batch_count = batch_decoded = batch_queued = 0;
        for (uint64_t at = batch_offset; batch_count < DECODE_BATCH && free_piece_count > 0 && at < size;
             ++batch_count) {
            batch_pieces[batch_count] = free_pieces[--free_piece_count];
            batch_lengths[batch_count] = size - at < PIECE_SIZE ? static_cast<DWORD>(size - at) : DWORD(PIECE_SIZE);
            at += batch_lengths[batch_count];
        }
        ReleaseSRWLockExclusive(&lock);
        while (batch_decoded < batch_count &&
               take_stream_bytes(batch_lengths[batch_decoded], &batch_data[batch_decoded]))
            ++batch_decoded;
        AcquireSRWLockExclusive(&lock);
        queue_decoded_pieces();
        for (int k = batch_decoded; k < batch_count; ++k)
            free_pieces[free_piece_count++] = batch_pieces[k];
        if (batch_decoded < batch_count) {
            *decode_failed = true;
            ReleaseSRWLockExclusive(&lock);
            return false;
        }
        // On its own this thread writes as it goes.
        if (workers == 0)
            while (queued_jobs > 0)
                work_once();
    }
    ReleaseSRWLockExclusive(&lock);
    return true;
}

// Takes back what was made for the entries after entry, closes every file
// still open, and lets the held folders go.
static void take_back_after(size_t entry)
{
    for (size_t i = 0; i < table_count; ++i) {
        entry_progress &p = progress[i];
        bool later = i > entry;
        if (p.state == ENTRY_OPEN) {
            if (later)
                delete_by_handle(p.file);
            CloseHandle(p.file);
        } else if (p.state == ENTRY_CLOSED && later) {
            delete_tree_file(p.folder_slot, table[i].name, table[i].name_length);
        }
    }
    remove_folders_made_after(entry);
}

static void start_pipeline(const unpack_entry *entries, size_t count)
{
    table = entries;
    table_count = count;
    progress = static_cast<entry_progress *>(calloc(count > 0 ? count : 1, sizeof(entry_progress)));
    if (progress == nullptr)
        fail_allocate_memory();
    for (size_t i = 0; i < count; ++i) {
        progress[i].file = INVALID_HANDLE_VALUE;
        progress[i].folder_slot = -1;
        progress[i].first_job = progress[i].last_job = NO_JOB;
    }
    free_piece_count = 0;
    for (int i = PIECES_IN_FLIGHT - 1; i >= 0; --i) {
        piece_data[i] = nullptr;
        free_pieces[free_piece_count++] = i;
    }
    for (int i = 0; i < JOBS_CAPACITY; ++i)
        jobs[i].next = i + 1 < JOBS_CAPACITY ? i + 1 : NO_JOB;
    free_job = 0;
    queued_jobs = 0;
    ready_head = ready_count = 0;
    next_to_make = settled_before = decoding_entry = 0;
    make_limit = count;
    making = open_files = busy = 0;
    alone_in_flight = quit = decoder_waiting = false;
    failed_entry = count;
    batch_entry = 0;
    batch_count = batch_decoded = batch_queued = 0;
    hash_head = hash_count = 0;
    hashing = touching = touch_over = false;
    stream_place_wanted = wait_for_place;
    start_tree_files();
}

// Lets every job in flight end, then the workers.
static void stop_workers(HANDLE *threads)
{
    AcquireSRWLockExclusive(&lock);
    make_limit = next_to_make;
    touch_over = true;
    while (making > 0 || busy > 0 || (queued_jobs > 0 && workers > 0))
        wait_for_change();
    quit = true;
    WakeAllConditionVariable(&work_ready);
    ReleaseSRWLockExclusive(&lock);
    join_worker_threads(threads, workers);
    workers = 0;
}

// Lets the queued writes of the entries before stop end (their failures
// come first), then every worker.
static void drain(HANDLE *threads)
{
    AcquireSRWLockExclusive(&lock);
    make_limit = next_to_make;
    touch_over = true;
    while (queued_jobs > 0 || busy > 0 || making > 0)
        wait_for_change();
    ReleaseSRWLockExclusive(&lock);
    stop_workers(threads);
}

static void end_pipeline()
{
    stream_place_wanted = nullptr;
    stream_hashes_wanted = nullptr;
    free(progress);
    progress = nullptr;
}

[[noreturn]] static void fail_at(size_t entry, failure_kind kind, DWORD error)
{
    // The message quotes the entry's path; after the last entry, the last
    // one's.
    size_t quoted = entry < table_count ? entry : table_count - 1;
    if (table_count > 0) {
        copy_to_buffer(unpack_full_path, target_directory, PATH_CAPACITY);
        append_to_buffer(unpack_full_path, L"\\", PATH_CAPACITY);
        append_to_buffer(unpack_full_path, table[quoted].name, PATH_CAPACITY);
    }
    take_back_after(entry);
    end_pipeline();
    if (kind == FAILED_OPEN)
        fail_open_for_writing(unpack_full_path);
    if (kind == FAILED_WRITE) {
        SetLastError(error);
        fail_unpack_file();
    }
    if (kind == FAILED_TABLE)
        fail_attached_data_header();
    fail_decode_attached_data();
}

// What the table says its files hold, at most UINT64_MAX (a damaged table
// may say more).
static uint64_t table_bytes(const unpack_entry *entries, size_t count)
{
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
        bytes = entries[i].size > UINT64_MAX - bytes ? UINT64_MAX : bytes + entries[i].size;
    return bytes;
}

void unpack_entries_in_parallel(const unpack_entry *entries, size_t count, table_ending end)
{
    start_pipeline(entries, count);
    HANDLE threads[WORKER_THREADS_MAX];
    unsigned wanted = unpack_workers_override != 0 ? unpack_workers_override : worker_thread_count();
    if (wanted > WORKER_THREADS_MAX)
        wanted = WORKER_THREADS_MAX;
    // One file is written as fast without a thread to start, and a small
    // table sooner: under Wine the pool costs 3 to 6 ms to start, which it
    // wins back from about 16 files or 4 MiB. A pool asked for by number is
    // started from two files on.
    uint64_t bytes = table_bytes(entries, count);
    bool small = count < FILES_BEFORE_WORKERS && bytes < BYTES_BEFORE_WORKERS;
    if (count < 2 || (unpack_workers_override == 0 && small))
        wanted = 0;
    workers = start_worker_threads(worker_main, nullptr, wanted, threads);
    // The workers hash the content for the frame's checksum, beside the
    // decoder, and take the page faults of the decoder's ring ahead of it.
    stream_hashes_wanted = workers > 0 ? wait_for_hashes : nullptr;
    if (workers > 0) {
        prepare_stream_ring(bytes);
        AcquireSRWLockExclusive(&lock);
        hand_on();
        ReleaseSRWLockExclusive(&lock);
    }

    // The decoder's walk: where it stopped, and whether the stream failed
    // there.
    size_t reached = 0;
    bool decode_failed = false;
    for (; reached < count; ++reached) {
        if (!decode_entry(reached, &decode_failed))
            break;
        // A console event asks the run to stop: the threads end first, so
        // that no file is open when the tree goes.
        if (InterlockedCompareExchange(&stop_requested, 0, 0) != 0) {
            stop_workers(threads);
            take_back_after(count);
            end_pipeline();
            stop_run_if_requested();
        }
    }
    failure_kind end_kind = FAILED_TABLE;
    if (reached == count && end == TABLE_ENDS_CLEANLY) {
        end_kind = FAILED_DECODE;
        decode_failed = !stream_ends_cleanly();
    } else if (reached == count) {
        decode_failed = true;
    }
    drain(threads);

    // The first entry in table order that failed decides; at the same entry
    // a failed write (of an earlier piece) before the stream's failure.
    if (failed_entry < count && (!decode_failed || failed_entry <= reached))
        fail_at(failed_entry, failed_kind, failed_error);
    if (decode_failed)
        fail_at(reached, reached == count ? end_kind : FAILED_DECODE, 0);
    end_pipeline();
    close_held_folders();
}
