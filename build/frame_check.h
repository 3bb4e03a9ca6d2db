// The end of the attached data's frame, checked as the launcher checks it
// after the last file: for quelta-pack --list.
#pragma once
#include <stdint.h>

#include <string>

#include "attached_reader.h"

// Decodes the whole stream of the attached data that listing describes (a
// frame with a checksum has it verified): the frame must decode without
// error to exactly the files' bytes and end where the stream ends, or where
// the skippable frames after it end. False with what is wrong.
bool check_frame_complete(const ByteSource &data, const AttachedListing &listing, std::string &error);
