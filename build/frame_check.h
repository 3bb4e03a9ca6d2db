// The end of the attached data's frame, checked as the launcher checks it
// after the last file: for quelta-pack --list.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>

#include "attached_reader.h"

// Decodes the whole stream of the attached data that listing describes (a
// frame with a checksum has it verified): the frame must decode without
// error to exactly the files' bytes and end where the stream ends, or where
// the skippable frames after it end. False with what is wrong.
// With a sink, each piece of content goes to it as it is decoded, in table
// order; a sink that returns false (with error set) ends the decoding.
using ContentSink = std::function<bool(const char *bytes, size_t size, std::string &error)>;
bool check_frame_complete(const ByteSource &data, const AttachedListing &listing, std::string &error,
                          const ContentSink &sink = nullptr);
