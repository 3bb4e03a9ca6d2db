// The start of the .quelta section: the settings block (payload/format.h)
// that tells the launcher its build settings and where its attached data
// lies.
#pragma once
#include <stdint.h>

#include <string>

#include "settings.h"

// The block for settings with attached data of data_length bytes, padded
// with zeros to where the data starts (a multiple of 16). False when a
// setting is not valid UTF-8.
bool settings_block(const BuildSettings &settings, uint64_t data_length, std::string &block, std::string &error);
