// What a run of the unpacker on given attached data may end with, stated as
// the format's rules and read from the bytes alone: the header test, the
// table rules and the rules for names, the frame (decoded with the zstd
// library: one frame at the stream's start, as long as the files, ending
// cleanly, followed by nothing but skippable frames), and which failure each
// broken rule gives, with what the files on disk may be afterwards. The
// unpacker's code is neither included nor called.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

enum RunEnd { END_RETURNED = 0, END_EXIT = 1, END_ABORT = 2 };

// The failure table's rows, told apart by stream, text and end, and the run
// that got through.
enum Outcome {
    OUTCOME_COMPLETE,
    OUTCOME_HEADER,
    OUTCOME_DECODE,
    OUTCOME_OPEN,
    OUTCOME_WRITE,
    OUTCOME_MEMORY,
    OUTCOME_SPEC,
    OUTCOME_LIMIT,
    OUTCOME_COUNT,
};
const char *outcome_name(Outcome outcome);

// Which row a run ended with, from its end, exit code and the bytes of its
// standard output and error; problem explains a run that matches none.
// For the open failure, quoted receives the path between the quotes.
Outcome classify_output(int end, uint32_t code, const std::string &out, const std::string &err, std::string &problem,
                        std::string &quoted);

// A wide string as the launcher's messages write it to a file: UTF-8, a
// unit of a broken surrogate pair as U+FFFD.
std::string as_message_text(const std::wstring &text);

// A file that must be below the target directory: it holds the first n
// bytes of contents, shortest <= n <= contents.size() (a complete file has
// shortest == contents.size()).
struct FileCheck {
    std::wstring path;
    std::string contents;
    size_t shortest = 0;
};
struct DiskCheck {
    bool nothing_created = false;  // no directory and no file was made
    bool exact_listing = false;    // the files below the target are exactly those in files
    std::vector<FileCheck> files;
};

// One way a run can end: with an outcome at an entry of the walk (the
// entry whose full path the open and decode failures concern).
struct Stop {
    Outcome outcome = OUTCOME_COMPLETE;
    size_t entry = 0;
    std::wstring full_path;  // of that entry, when it has one
    DiskCheck disk;
};

struct Prediction {
    bool header_valid = false;
    bool first_entry_read = false;
    std::wstring dll_path;  // the first entry's full path, when read
    std::wstring first_name;
    std::string first_contents;  // the first file as the parent writes it (complete runs)
    // Every way the run may end; the last one is the end that the rules
    // require when none of the others (open failures that names leave
    // possible, decode failures that a broken frame leaves possible) comes.
    std::vector<Stop> stops;
};

Prediction predict_run(const std::string &data, const std::wstring &target, bool child);

// One run of the damage probe.
struct RunRecord {
    bool child = false;
    int end = END_RETURNED;
    uint32_t code = 0;
    bool remove_target_on_exit = false;
    bool target_exists = false;
    std::string out, err;
    std::wstring full_path;  // the unpacker's full path buffer at the end
    std::wstring dll_path;   // the application DLL path at the end
};

struct Judgement {
    Outcome outcome = OUTCOME_COMPLETE;
    std::string problem;  // empty when the run ended as the data allows
    bool header_valid = false;
    // What the disk may look like after that end: one of them must hold.
    std::vector<DiskCheck> disks;
};

Judgement judge_unpacker_run(const std::string &data, const std::wstring &target, const RunRecord &run);
