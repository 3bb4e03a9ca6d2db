// What a run of the unpacker on given attached data may end with, worked
// out from the bytes by a plain reading of the format: the header test, the
// table rules and the rules for names, the frame (decoded with the same zstd
// library and the same output buffer size, so exactly the bytes the
// unpacker can have; complete, as long as the files and followed by
// nothing but skippable frames), and what the names make on disk.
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
Outcome classify_output(int end, uint32_t code, const std::string &out, const std::string &err,
                        std::string &problem, std::string &quoted);

// A wide string as the launcher's messages write it to a file: UTF-8, a
// unit of a broken surrogate pair as U+FFFD.
std::string as_message_text(const std::wstring &text);

// The files that a parent run must have left below its target directory.
struct FileCheck {
    std::wstring path;
    std::string contents;  // exactly these bytes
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
    // Optional stops first (open failures that names leave possible), the
    // stop that must come otherwise last.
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
    DiskCheck disk;
};

Judgement judge_unpacker_run(const std::string &data, const std::wstring &target, const RunRecord &run);
