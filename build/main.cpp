// quelta-pack: packs an application directory into one Windows executable.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "archive.h"
#include "cleanup.h"
#include "icon.h"
#include "link.h"
#include "list.h"
#include "options.h"
#include "output_path_check.h"
#include "platform.h"

namespace fs = std::filesystem;

static int fail(const std::string &message)
{
    fprintf(stderr, "quelta-pack: %s\n", message.c_str());
    return 1;
}

// Copies from to a partial file beside to and renames it into place.
static bool copy_into_place(const std::string &from, const std::string &to, std::string &error)
{
    std::string partial = to + ".partial";
    remove_if_interrupted(partial);
    std::error_code ec;
    fs::copy_file(native_path(from), native_path(partial), fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(native_path(partial), native_path(to), ec);
    if (ec) {
        error = "cannot write " + to + ": " + ec.message();
        fs::remove(native_path(partial), ec);
    }
    keep_if_interrupted(partial);
    return error.empty();
}

// A path in a Makefile rule, as make and ninja read depfiles.
static bool depfile_path(const std::string &path, std::string &out)
{
    for (char c : path) {
        if (c == '\n' || c == '\r')
            return false;
        if (c == ' ' || c == '#')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    return true;
}

// Writes "output: inputs" to path, so that a build system packs again when
// any input changes (an added or removed file changes its directory).
static bool write_depfile(const std::string &path, const std::string &output, const std::vector<std::string> &inputs,
                          std::string &error)
{
    std::string text;
    bool ok = depfile_path(output, text);
    text += ":";
    for (const std::string &input : inputs) {
        text += " \\\n  ";
        ok = ok && depfile_path(input, text);
    }
    text += "\n";
    if (!ok) {
        error = "cannot write " + path + ": a path holds a line break";
        return false;
    }
    FILE *file = open_file(path, "wb");
    ok = file != nullptr && fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = file != nullptr && fclose(file) == 0 && ok;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}

int main(int argc, char **argv)
{
    auto start = std::chrono::steady_clock::now();
    utf8_arguments(argc, argv);
    PackOptions options;
    std::string error;
    if (argc == 1) {
        print_synopsis(stderr);
        return 2;
    }
    if (!parse_options(argc, argv, options, error)) {
        fprintf(stderr, "quelta-pack: %s; see quelta-pack --help\n", error.c_str());
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return 0;
    }
    if (options.version) {
        printf("quelta-pack %s\n", QUELTA_PACK_VERSION);
        return 0;
    }
    if (!options.list.empty())
        return list_packed_executable(options.list, stdout, stderr);
    if (!check_output_paths(options, error))
        return fail(error);
    install_interrupt_cleanup();

    Toolchain toolchain;
    if (!find_toolchain(argv[0], toolchain, error))
        return fail(error);
    std::string icon;
    if (!options.icon.empty() && !read_icon_file(options.icon, icon, error))
        return fail(error);

    // Packed data goes to a partial file: beside the --data-out file, which it
    // becomes once the executable is linked, or else beside the executable.
    std::error_code ec;
    PackStats stats;
    std::string data_path = options.data_in;
    std::string scratch;
    if (!options.data_in.empty()) {
        stats.length = fs::file_size(native_path(options.data_in), ec);
        if (ec)
            return fail("cannot read " + options.data_in + ": " + ec.message());
    } else {
        std::string beside = options.data_out.empty() ? utf8_path(fs::absolute(native_path(options.output), ec)) + ".data"
                                                      : options.data_out;
        scratch = beside + ".partial";
        data_path = scratch;
        remove_if_interrupted(scratch);
        if (!write_attached_data(options, scratch, stats, error)) {
            fs::remove(native_path(scratch), ec);
            return fail(error);
        }
    }

    bool ok = link_launcher(toolchain, data_path, stats.length, options.settings, icon, options.link_extra,
                            options.output, error);
    if (ok && !options.data_out.empty()) {
        if (scratch.empty()) {
            ok = copy_into_place(options.data_in, options.data_out, error);
        } else {
            fs::rename(native_path(scratch), native_path(options.data_out), ec);
            if (ec) {
                error = "cannot write " + options.data_out + ": " + ec.message();
                ok = false;
            }
        }
        if (!ok)
            fs::remove(native_path(options.output), ec);
    }
    if (ok && !options.depfile.empty()) {
        std::vector<std::string> inputs = options.data_in.empty() ? stats.inputs
                                                                  : std::vector<std::string>{options.data_in};
        if (!options.icon.empty())
            inputs.push_back(options.icon);
        inputs.insert(inputs.end(), options.link_extra.begin(), options.link_extra.end());
        for (const std::string &input : toolchain_inputs(toolchain))
            inputs.push_back(input);
        ok = write_depfile(options.depfile, options.output, inputs, error);
        if (!ok)
            fs::remove(native_path(options.output), ec);
    }
    if (!scratch.empty()) {
        fs::remove(native_path(scratch), ec);
        keep_if_interrupted(scratch);
    }
    if (!ok)
        return fail(error);

    if (!options.quiet) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        unsigned long long exe_size = fs::file_size(native_path(options.output), ec);
        if (options.data_in.empty()) {
            double ratio = stats.content_size > 0 ? 100.0 * stats.compressed_size / stats.content_size : 0.0;
            fprintf(stderr,
                    "quelta-pack: %s: %llu %s, %llu bytes in, %llu bytes compressed (%.2f%%), "
                    "executable %llu bytes, %.2f s\n",
                    options.output.c_str(), static_cast<unsigned long long>(stats.files), stats.files == 1 ? "file" : "files", stats.content_size, stats.compressed_size, ratio,
                    exe_size, seconds);
        } else {
            fprintf(stderr, "quelta-pack: %s: attached data of %llu bytes from %s, executable %llu bytes, %.2f s\n",
                    options.output.c_str(), stats.length, options.data_in.c_str(), exe_size, seconds);
        }
    }
    return 0;
}
