// The attached data of this executable, found at start in its ".quelta"
// section (payload/attached_section.cpp); its layout is in payload/format.h.
#pragma once
#include <stdint.h>

#include "payload/format.h"

// The attached data's first byte (16-byte aligned) and its length L; null
// and 0 until the section has been found.
extern "C" const unsigned char *quelta_attached_data;
extern "C" uint64_t quelta_attached_data_length;
