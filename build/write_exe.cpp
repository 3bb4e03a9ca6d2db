/*
 * Builds the packed executable in a partial file and renames it to the requested output once it is
 * complete. write_partial reads the template, then prepares the settings block, section plan,
 * resources and headers in memory, so a refused input fails before the partial file is opened.
 * write_image then streams the parts in file order through put, which keeps the checksum and the
 * write position together in Output. write_executable owns the partial file's name and removes
 * what is left of it on every path.
 */
#include "write_exe.h"
#include "platform.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <vector>

#include "cleanup.h"
#include "fail.h"
#include "icon.h"
#include "pe_checksum.h"
#include "pe_layout.h"
#include "pe_sections.h"
#include "quelta_section.h"
#include "resources.h"
#include "version_resource.h"

namespace fs = std::filesystem;

static bool read_file(const std::string &path, std::string &bytes, std::string &error)
{
    ReadStatus read = read_whole_file(path, bytes);
    RETURN_FAIL_IF(read == ReadStatus::cannot_open, "cannot read " + path + ": " + strerror(errno));
    RETURN_FAIL_IF(read == ReadStatus::cannot_read, "cannot read " + path);
    return true;
}

namespace {
// The output file, its running checksum and the write position.
struct Output {
    FILE *file = nullptr;
    std::string path;
    PeChecksum checksum;
};
}  // namespace

static bool put(Output &out, const char *bytes, size_t count, std::string &error)
{
    // The checksum's length doubles as the write position for put_zeros_to, so every byte of the
    // image has to go through here, in file order.
    out.checksum.add(bytes, count);
    RETURN_FAIL_IF(fwrite(bytes, 1, count, out.file) != count, "cannot write " + out.path + ": " + strerror(errno));
    return true;
}

static bool put_zeros_to(Output &out, uint64_t offset, std::string &error)
{
    static const char zeros[4096] = {};
    // From position 1000 to offset 6000 this writes 4096 zeros, then 904. A position already at or
    // past offset writes nothing.
    while (out.checksum.length < offset) {
        uint64_t left = offset - out.checksum.length;
        RETURN_IF_FAILED(put(out, zeros, left < sizeof zeros ? static_cast<size_t>(left) : sizeof zeros, error));
    }
    return true;
}

// The attached data, copied from its file in chunks.
static bool put_file(Output &out, const std::string &path, uint64_t length, std::string &error)
{
    FILE *in = open_file(path, "rb");
    RETURN_FAIL_IF(in == nullptr, "cannot read " + path + ": " + strerror(errno));
    std::vector<char> buffer(1 << 20);
    uint64_t left = length;
    while (left > 0) {
        size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        size_t got = fread(buffer.data(), 1, want, in);
        // The settings block and the section plan were made for exactly length bytes, so a file
        // that has become shorter fails the pack. When put failed instead, error already holds its
        // message and is left alone.
        if (got != want || !put(out, buffer.data(), got, error)) {
            fclose(in);
            RETURN_FAIL_IF(got != want, "cannot read " + path + ": it changed while being packed");
            return false;
        }
        left -= got;
    }
    fclose(in);
    return true;
}

static bool collect_resources(const ExeInputs &inputs, std::vector<ResourceItem> &resources, std::string &error)
{
    ResourceItem version;
    version.type = resource_type::version;
    version.id = 1;
    RETURN_IF_FAILED(version_info_resource(inputs.settings, version.data, error));
    resources.push_back(version);
    ResourceItem manifest;
    manifest.type = resource_type::manifest;
    manifest.id = 1;
    manifest.data = manifest_resource(inputs.settings);
    resources.push_back(manifest);
    if (!inputs.icon.empty())
        icon_resources(inputs.icon, resources);
    return true;
}

// The whole file in order, then the checksum into its field.
static bool write_image(Output &out, const std::string &image, const std::string &block, const ExeInputs &inputs,
                        const SectionPlan &plan, const std::string &rsrc, size_t checksum_at, std::string &error)
{
    // The image goes first, at file offset 0, so an offset within image, such as checksum_at, is
    // also the offset in the file.
    RETURN_IF_FAILED(put(out, image.data(), image.size(), error));
    RETURN_IF_FAILED(put_zeros_to(out, plan.quelta.raw_offset, error));
    RETURN_IF_FAILED(put(out, block.data(), block.size(), error));
    RETURN_IF_FAILED(put_file(out, inputs.data_path, inputs.data_length, error));
    RETURN_IF_FAILED(put_zeros_to(out, plan.rsrc.raw_offset, error));
    RETURN_IF_FAILED(put(out, rsrc.data(), rsrc.size(), error));
    RETURN_IF_FAILED(put_zeros_to(out, plan.file_size, error));
    char field[4];
    // Taken after the last padding, so the sum covers the full length. The field is little-endian:
    // 0x0001F2A4 is stored as A4 F2 01 00. Seeking back must stay the last step, since the file
    // position no longer matches the checksum's length afterwards.
    uint32_t sum = out.checksum.finish();
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<char>((sum >> (8 * i)) & 0xff);
    RETURN_FAIL_IF(fseeko(out.file, static_cast<off_t>(checksum_at), SEEK_SET) != 0 ||
                       fwrite(field, 1, 4, out.file) != 4,
                   "cannot write " + out.path + ": " + strerror(errno));
    return true;
}

static bool write_partial(Output &out, const ExeInputs &inputs, std::string &error)
{
    std::string image, block, rsrc;
    PeLayout layout;
    SectionPlan plan;
    std::vector<ResourceItem> resources;
    RETURN_IF_FAILED(read_file(inputs.template_path, image, error));
    if (!read_template_layout(image, layout, error)) {
        error = "launcher template " + inputs.template_path + " refused: " + error;
        return false;
    }
    RETURN_IF_FAILED(settings_block(inputs.settings, inputs.data_length, block, error));
    RETURN_IF_FAILED(plan_quelta_section(image, layout, block.size() + inputs.data_length, plan, error));
    RETURN_IF_FAILED(collect_resources(inputs, resources, error));
    // Resource data entries hold addresses relative to the image, so the section's virtual address
    // must be planned before its bytes are built; only then is the size known that finish_plan
    // needs.
    rsrc = build_resource_section(resources, static_cast<uint32_t>(plan.rsrc.virtual_address));
    RETURN_IF_FAILED(finish_plan(layout, rsrc.size(), plan, error));
    update_headers(image, layout, plan, inputs.console ? pe::subsystem_console : pe::subsystem_gui);

    out.file = open_file(out.path, "wb");
    RETURN_FAIL_IF(out.file == nullptr, "cannot write " + out.path + ": " + strerror(errno));
    bool written = write_image(out, image, block, inputs, plan, rsrc, layout.optional + pe::opt_checksum, error);
    // Closed whether or not writing succeeded, before the caller renames or removes the file.
    // Closing flushes buffered bytes, so a failure here is a write failure too, but an earlier
    // error from write_image is reported first.
    bool closed = fclose(out.file) == 0;
    RETURN_IF_FAILED(written);
    RETURN_FAIL_IF(!closed, "cannot write " + out.path + ": " + strerror(errno));
    return true;
}

bool write_executable(const ExeInputs &inputs, const std::string &output, std::string &error)
{
    std::error_code ec;
    Output out;
    out.path = utf8_path(absolute_path(output, ec)) + ".partial";
    remove_if_interrupted(out.path);
    bool ok = write_partial(out, inputs, error);
    if (ok) {
        fs::rename(native_path(out.path), native_path(output), ec);
        if (ec)
            error = "cannot write " + output + ": " + ec.message();
        // Saved now because the removal below reuses ec. After a successful rename the partial
        // name is gone and that removal finds nothing.
        ok = !ec;
    }
    fs::remove(native_path(out.path), ec);
    keep_if_interrupted(out.path);
    return ok;
}
