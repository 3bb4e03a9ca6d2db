// quelta-pack: packs an application directory into one Windows executable,
// written from a prebuilt launcher template.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "archive.h"
#include "cleanup.h"
#include "extract.h"
#include "fail.h"
#include "icon.h"
#include "install_layout.h"
#include "list.h"
#include "options.h"
#include "output_path_check.h"
#include "payload/digest.h"
#include "platform.h"
#include "reuse.h"
#include "settings_check.h"
#include "warnings.h"
#include "write_exe.h"

namespace fs = std::filesystem;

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
    const std::string line_break = "cannot write " + path + ": a path holds a line break";
    std::string text;
    RETURN_FAIL_IF(!depfile_path(output, text), line_break);
    text += ":";
    for (const std::string &input : inputs) {
        // The backslash and line break continue the rule, which puts each input on a line of its
        // own.
        text += " \\\n  ";
        RETURN_FAIL_IF(!depfile_path(input, text), line_break);
    }
    text += "\n";
    // The file is opened only after every path was accepted, because "wb" empties it: a path that
    // is refused leaves an earlier depfile as it was.
    FILE *file = open_file(path, "wb");
    RETURN_FAIL_IF(file == nullptr, "cannot write " + path);
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may reach the disk only here.
    RETURN_FAIL_IF(fclose(file) != 0 || !written, "cannot write " + path);
    return true;
}

// Copies from to a partial file beside to and renames it into place.
static bool copy_into_place(const std::string &from, const std::string &to, std::string &error)
{
    // The partial file lies in the target's own directory, so the rename stays on one file system
    // and readers of the target don't see a half-written copy.
    std::string partial = to + ".partial";
    remove_if_interrupted(partial);
    std::error_code ec;
    fs::copy_file(native_path(from), native_path(partial), fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(native_path(partial), native_path(to), ec);
    if (ec)
        fs::remove(native_path(partial), ec);
    keep_if_interrupted(partial);
    RETURN_FAIL_IF(ec, "cannot write " + to + ": " + ec.message());
    return true;
}

// The attached data: --data-in as it is, or APP_DIR packed into a partial
// file beside the --data-out file (which it becomes) or the executable.
static bool pack_data(const PackOptions &options, ExeInputs &exe, std::string &scratch, PackStats &stats,
                      std::string &error)
{
    std::error_code ec;
    // scratch stays empty on this path. finish_outputs and pack read that as "the data file
    // belongs to the user": it is copied, and neither renamed nor deleted.
    if (!options.data_in.empty()) {
        exe.data_path = options.data_in;
        stats.length = fs::file_size(native_path(options.data_in), ec);
        RETURN_FAIL_IF(ec, "cannot read " + options.data_in + ": " + ec.message());
        return true;
    }
    std::string beside =
        options.data_out.empty() ? utf8_path(absolute_path(options.output, ec)) + ".data" : options.data_out;
    // Set before anything is written, so pack also removes the file when write_attached_data fails
    // halfway. For the output app.exe without --data-out the name is app.exe.data.partial, beside
    // the executable.
    scratch = beside + ".partial";
    exe.data_path = scratch;
    remove_if_interrupted(scratch);
    RETURN_IF_FAILED(write_attached_data(options, scratch, stats, error));
    return true;
}

// What the executable was made from, for --depfile.
static std::vector<std::string> depfile_inputs(const PackOptions &options, const ExeInputs &exe,
                                               const PackStats &stats)
{
    // With --data-in the application directory was not read for this run, so the data file stands
    // in for the list of packed inputs.
    std::vector<std::string> inputs =
        options.data_in.empty() ? stats.inputs : std::vector<std::string>{options.data_in};
    if (!options.icon.empty())
        inputs.push_back(options.icon);
    inputs.push_back(exe.template_path);
    return inputs;
}

// Everything after the data is packed; on failure the executable goes.
static bool finish_outputs(const PackOptions &options, const ExeInputs &exe, const std::string &scratch,
                           const PackStats &stats, std::string &error)
{
    std::error_code ec;
    // At most one of the next two steps runs: a copy when the data came from --data-in, a rename
    // when it was packed into scratch.
    if (!options.data_out.empty() && scratch.empty())
        RETURN_IF_FAILED(copy_into_place(options.data_in, options.data_out, error));
    // This has to wait until the executable is written, because exe.data_path still names the
    // scratch file until then. Without --data-out the scratch file is left for pack to delete.
    if (!options.data_out.empty() && !scratch.empty())
        fs::rename(native_path(scratch), native_path(options.data_out), ec);
    RETURN_FAIL_IF(ec, "cannot write " + options.data_out + ": " + ec.message());
    // The depfile comes last, so it is written only when the executable and the data file are in
    // place.
    if (!options.depfile.empty())
        RETURN_IF_FAILED(write_depfile(options.depfile, options.output, depfile_inputs(options, exe, stats), error));
    return true;
}

// The data, then the executable, then what goes beside it; a failure after
// the executable was written takes it away again.
static bool pack_and_write(const PackOptions &options, ExeInputs &exe, std::string &scratch, PackStats &stats,
                           std::string &error)
{
    RETURN_IF_FAILED(pack_data(options, exe, scratch, stats, error));
    // Taken from the file at data_path, so packed data and --data-in go through the same step. It
    // has to come before write_executable, which receives the digest in exe.settings.
    RETURN_IF_FAILED(attached_data_digest(exe.data_path, exe.settings.tree_digest, error));
    // Runs when the digest already stands in exe.settings and before the executable is made from
    // them.
    if (options.reuse)
        RETURN_IF_FAILED(apply_reuse_spec(exe, error));
    exe.data_length = stats.length;
    RETURN_IF_FAILED(write_executable(exe, options.output, error));
    if (finish_outputs(options, exe, scratch, stats, error))
        return true;
    // Only failures past write_executable get here; the earlier returns leave options.output
    // alone. The separate error code keeps the message from finish_outputs in error.
    std::error_code ec;
    fs::remove(native_path(options.output), ec);
    return false;
}

// Checks the template and the icon before the data is packed, so a wrong path fails before the
// long work starts. It also owns the scratch file's end, whatever pack_and_write returns.
static bool pack(const PackOptions &options, const std::string &template_path, PackStats &stats, std::string &error)
{
    ExeInputs exe;
    exe.template_path = template_path;
    // A copy, because the digest is filled in later while options stays const.
    exe.settings = options.settings;
    exe.console = options.console;
    std::error_code ec;
    // The hint about installing is added only when the user named no template, as the path is then
    // the packer's own choice.
    RETURN_FAIL_IF(!fs::is_regular_file(native_path(exe.template_path), ec),
                   "launcher template " + exe.template_path + " not found" +
                       (options.template_path.empty() ? " (build or install the packer with it)" : ""));
    if (!options.icon.empty())
        RETURN_IF_FAILED(read_icon_file(options.icon, exe.icon, error));

    std::string scratch;
    bool packed = pack_and_write(options, exe, scratch, stats, error);
    if (!scratch.empty()) {
        // After a rename to --data-out there is nothing left at this name and the call does
        // nothing. The name is taken off the interrupt list only after the removal, so an
        // interrupt between the two still cleans up.
        fs::remove(native_path(scratch), ec);
        keep_if_interrupted(scratch);
    }
    return packed;
}

// All of it goes to stderr, which leaves stdout to --help, --version and --list.
static void report(const PackOptions &options, const PackStats &stats, double seconds)
{
    for (const AddedDll &dll : stats.added)
        fprintf(stderr, "quelta-pack: added %s from %s (imported by '%s')\n", dll.shown.c_str(), dll.source.c_str(),
                dll.importer.c_str());
    std::error_code ec;
    unsigned long long exe_size = fs::file_size(native_path(options.output), ec);
    // Ready-made data was not packed in this run, so there are no file counts or compression ratio
    // to show.
    if (!options.data_in.empty()) {
        fprintf(stderr, "quelta-pack: %s: attached data of %llu bytes from %s, executable %llu bytes, %.2f s\n",
                options.output.c_str(), stats.length, options.data_in.c_str(), exe_size, seconds);
        return;
    }
    // The share of the input that is left: 412,500 bytes from 1,000,000 print as 41.25%. Input
    // without any bytes would divide by zero, so it shows 0.
    double ratio = stats.content_size > 0 ? 100.0 * stats.compressed_size / stats.content_size : 0.0;
    fprintf(
        stderr,
        "quelta-pack: %s: %llu %s, %llu bytes in, %llu bytes compressed (%.2f%%), executable %llu bytes, %.2f s\n",
        options.output.c_str(), static_cast<unsigned long long>(stats.files), stats.files == 1 ? "file" : "files",
        stats.content_size, stats.compressed_size, ratio, exe_size, seconds);
    std::string largest = largest_files_text(stats.largest, stats.content_size);
    if (!largest.empty())
        fprintf(stderr, "quelta-pack: %s\n", largest.c_str());
}

// Exit status 2 stands for a command line, settings or clash of files that can't be used, and 1
// for warnings or output paths that were refused and for a failed pack.
int main(int argc, char **argv)
{
    auto start = std::chrono::steady_clock::now();
    // Comes before parse_options, so that options hold UTF-8 paths; native_path turns them back
    // for file calls.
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
    // Listing and extracting end here, before any settings are resolved or output paths checked.
    if (!options.list.empty())
        return list_packed_executable(options.list, stdout, stderr);
    if (!options.extract_exe.empty())
        return extract_packed_executable(options.extract_exe, options.extract_dir, stderr);
    std::vector<std::string> warnings;
    if (options.shared_target && !target_spec_is_stable(options.settings.target_spec.c_str()))
        warnings.push_back(
            "the target spec has neither {RANDOM} nor {PID}: runs at the same time would unpack into one directory");
    if (!resolve_settings(options, error)) {
        fprintf(stderr, "quelta-pack: %s\n", error.c_str());
        return 2;
    }
    // The output paths are checked only if report_warnings lets the run go on.
    if (!report_warnings(warnings, options.strict, error) || !check_output_paths(options, error)) {
        fprintf(stderr, "quelta-pack: %s\n", error.c_str());
        return 1;
    }
    // Filled in before check_distinct_files, which gets the options with this path in them.
    if (!options.run.empty())
        options.run_dll = installed_run_dll(argv[0]);
    std::string template_path = options.template_path.empty() ? installed_template(argv[0]) : options.template_path;
    if (!check_distinct_files(options, template_path, error)) {
        fprintf(stderr, "quelta-pack: %s\n", error.c_str());
        return 2;
    }
    // Has to precede pack, which registers the first partial files for removal.
    install_interrupt_cleanup();
    PackStats stats;
    if (!pack(options, template_path, stats, error)) {
        fprintf(stderr, "quelta-pack: %s\n", error.c_str());
        return 1;
    }
    // The time counts from the start of main, so it includes reading options and the checks.
    if (!options.quiet)
        report(options, stats, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
