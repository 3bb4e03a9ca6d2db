/*
 * Plans where the .quelta and .rsrc sections go and writes their headers into the template. The
 * order is fixed: plan_quelta_section gives the address the resources must be built for,
 * finish_plan takes their resulting size, and update_headers writes the finished plan. Positions
 * are computed in 64 bits and checked against the 32-bit limit in the two planning steps, which is
 * what makes the narrowing casts at the end lossless.
 */
#include "pe_sections.h"

#include <string.h>

#include <algorithm>

#include "byte_writers.h"
#include "fail.h"
#include "payload/format.h"

// The largest value the 32-bit address, offset and size fields can hold.
static const uint64_t image_limit = 0xffffffffull;

bool plan_quelta_section(const std::string &image, const PeLayout &layout, uint64_t quelta_size, SectionPlan &plan,
                         std::string &error)
{
    plan.quelta.name = QUELTA_SECTION_NAME;
    // Counted from the end of the file if that lies past the last section, so trailing bytes of
    // the template aren't overwritten. A file of 0x5210 bytes with file alignment 0x200 puts
    // .quelta at 0x5400.
    plan.quelta.raw_offset = align_up(std::max<uint64_t>(layout.raw_end, image.size()), layout.file_alignment);
    plan.quelta.virtual_address = align_up(layout.virtual_end, layout.section_alignment);
    plan.quelta.virtual_size = quelta_size;
    plan.quelta.raw_size = align_up(quelta_size, layout.file_alignment);
    plan.rsrc.name = ".rsrc";
    plan.rsrc.raw_offset = plan.quelta.raw_offset + plan.quelta.raw_size;
    // With .quelta at 0x6000 holding 0x2345 bytes and section alignment 0x1000, 0x8345 rounds up
    // to 0x9000.
    plan.rsrc.virtual_address = align_up(plan.quelta.virtual_address + quelta_size, layout.section_alignment);
    RETURN_FAIL_IF(plan.rsrc.virtual_address >= image_limit || plan.rsrc.raw_offset >= image_limit,
                   "the attached data is too large for a Windows executable (4 GiB at most)");
    return true;
}

// Uses the .rsrc address and offset already in plan, so plan_quelta_section must have succeeded on
// it first.
bool finish_plan(const PeLayout &layout, uint64_t rsrc_size, SectionPlan &plan, std::string &error)
{
    plan.rsrc.virtual_size = rsrc_size;
    plan.rsrc.raw_size = align_up(rsrc_size, layout.file_alignment);
    plan.file_size = plan.rsrc.raw_offset + plan.rsrc.raw_size;
    // The rounded end is tested, not the bare one, because that is the value update_headers stores
    // as SizeOfImage.
    RETURN_FAIL_IF(align_up(plan.rsrc.virtual_address + rsrc_size, layout.section_alignment) > image_limit ||
                       plan.file_size > image_limit,
                   "the attached data is too large for a Windows executable (4 GiB at most)");
    return true;
}

static void put_section_header(std::string &image, size_t at, const NewSection &section)
{
    // Zeroing first pads the name to its eight bytes and clears the fields not set below. The name
    // itself may have at most eight characters.
    memset(&image[at], 0, pe::section_header_size);
    memcpy(&image[at], section.name, strlen(section.name));
    put_u32(image, at + pe::sec_virtual_size, static_cast<uint32_t>(section.virtual_size));
    put_u32(image, at + pe::sec_virtual_address, static_cast<uint32_t>(section.virtual_address));
    put_u32(image, at + pe::sec_raw_size, static_cast<uint32_t>(section.raw_size));
    put_u32(image, at + pe::sec_raw_offset, static_cast<uint32_t>(section.raw_offset));
    put_u32(image, at + pe::sec_characteristics, pe::read_only_data);
}

// Overwrites bytes in place, in the room read_template_layout found to be zero, so the image keeps
// its length. Call it once per image: layout.sections keeps the old count, and a second call would
// add the raw sizes to SizeOfInitializedData again.
void update_headers(std::string &image, const PeLayout &layout, const SectionPlan &plan, unsigned subsystem)
{
    size_t table_end = layout.section_table + pe::section_header_size * layout.sections;
    put_section_header(image, table_end, plan.quelta);
    put_section_header(image, table_end + pe::section_header_size, plan.rsrc);
    put_u16(image, layout.pe + pe::file_sections, layout.sections + 2);
    size_t opt = layout.optional;
    // Added to the template's own figure, which already counts its sections: 0x2000 with new raw
    // sizes 0x2400 and 0x400 becomes 0x4800.
    put_u32(image, opt + pe::opt_initialized_data,
            get_u32(image, opt + pe::opt_initialized_data) +
                static_cast<uint32_t>(plan.quelta.raw_size + plan.rsrc.raw_size));
    put_u32(image, opt + pe::opt_size_of_image,
            static_cast<uint32_t>(
                align_up(plan.rsrc.virtual_address + plan.rsrc.virtual_size, layout.section_alignment)));
    // A directory entry is an address followed by a size, four bytes each; this one must point at
    // .rsrc for Windows to find the resources.
    size_t resource = opt + pe::opt_directories + 8 * pe::directory_resource;
    put_u32(image, resource, static_cast<uint32_t>(plan.rsrc.virtual_address));
    put_u32(image, resource + 4, static_cast<uint32_t>(plan.rsrc.virtual_size));
    put_u16(image, opt + pe::opt_subsystem, subsystem);
    // The checksum is defined over the file with this field zero, so a value left from the
    // template would falsify the sum.
    put_u32(image, opt + pe::opt_checksum, 0);
}
