// quelta-pack: packs an application directory into one Windows executable.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "archive.h"
#include "link.h"
#include "options.h"

namespace fs = std::filesystem;

static int fail(const std::string &message)
{
    fprintf(stderr, "quelta-pack: %s\n", message.c_str());
    return 1;
}

int main(int argc, char **argv)
{
    PackOptions options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        fprintf(stderr, "quelta-pack: %s\n", error.c_str());
        print_usage(stderr);
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return 0;
    }

    Toolchain toolchain;
    if (!find_toolchain(argv[0], toolchain, error))
        return fail(error);

    std::string data_path = options.data_in;
    unsigned long long length = 0;
    std::error_code ec;
    std::string scratch;
    if (!options.data_in.empty()) {
        length = fs::file_size(options.data_in, ec);
        if (ec)
            return fail("cannot read " + options.data_in + ": " + ec.message());
    } else {
        scratch = fs::absolute(options.output).string() + ".data.partial";
        data_path = scratch;
        if (!write_attached_data(options, data_path, length, error)) {
            fs::remove(scratch, ec);
            return fail(error);
        }
    }
    if (!options.data_out.empty()) {
        fs::copy_file(data_path, options.data_out, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            if (!scratch.empty())
                fs::remove(scratch, ec);
            return fail("cannot write " + options.data_out + ": " + ec.message());
        }
    }
    bool linked = link_launcher(toolchain, data_path, length, options.settings, options.link_extra,
                                options.output, error);
    if (!scratch.empty())
        fs::remove(scratch, ec);
    if (!linked)
        return fail(error);
    return 0;
}
