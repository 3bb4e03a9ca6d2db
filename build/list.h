// quelta-pack --list: the files packed in an executable, read back from its
// .quelta section (packed_image.h) and its attached data
// (attached_reader.h), then printed.
#pragma once
#include <stdio.h>

#include <string>

#include "attached_reader.h"
#include "byte_source.h"
#include "packed_image.h"

// A name from the table for a terminal: UTF-8, with control characters and
// unpaired surrogates written as \uXXXX.
std::string printable_name(const std::u16string &name);

// Opens the packed executable at path for reading (what: "list" or
// "extract", for the message); false with one line on err when it is a
// directory or can't be read.
bool open_packed_executable(const std::string &path, const char *what, FileSource &image, FILE *err);

// Prints the table of the executable at path to out. Returns the exit
// status; problems go to err.
int list_packed_executable(const std::string &path, FILE *out, FILE *err);
