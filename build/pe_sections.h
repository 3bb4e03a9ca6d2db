// Appending the .quelta and .rsrc sections to a template: where they go in
// the file and in memory, and the header fields that change with them.
#pragma once
#include <stdint.h>

#include <string>

#include "pe_layout.h"

struct NewSection {
    const char *name = "";
    uint64_t virtual_address = 0, virtual_size = 0;
    uint64_t raw_offset = 0, raw_size = 0;
};

struct SectionPlan {
    NewSection quelta, rsrc;
    uint64_t file_size = 0;
};

// Places .quelta (quelta_size bytes) after the template's last section,
// then the resource section's address (its size is known once it is built
// for that address, see finish_plan). False when the image would pass the
// 4 GiB a PE image can span.
bool plan_quelta_section(const std::string &image, const PeLayout &layout, uint64_t quelta_size, SectionPlan &plan,
                         std::string &error);
bool finish_plan(const PeLayout &layout, uint64_t rsrc_size, SectionPlan &plan, std::string &error);

// Writes the two section headers and the changed fields (NumberOfSections,
// SizeOfInitializedData, SizeOfImage, the resource directory, the
// subsystem) into the template's headers; the checksum field is zeroed,
// to be set once the whole file has been written.
void update_headers(std::string &image, const PeLayout &layout, const SectionPlan &plan, unsigned subsystem);
