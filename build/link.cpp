#include "link.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cleanup.h"
#include "generate.h"

namespace fs = std::filesystem;

extern char **environ;

// Runs a program found on PATH with the given arguments (no shell, so no
// path or setting can change what is run); its output goes to ours.
static bool run_program(const std::vector<std::string> &args, std::string &error, bool quiet_output = false)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet_output) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot run " + args[0] + " (is the mingw-w64 toolchain installed?)";
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = args[0] + " failed";
        return false;
    }
    return true;
}

static std::string own_executable(const char *argv0)
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = fs::absolute(argv0, ec);
    return self.string();
}

bool find_toolchain(const char *argv0, Toolchain &toolchain, std::string &error)
{
    fs::path bin = fs::path(own_executable(argv0)).parent_path();
    fs::path lib = bin.parent_path() / "lib" / "quelta";
    std::error_code ec;
    if (!fs::exists(lib / "libquelta_launcher.a", ec)) {
        error = "launcher library not found in " + lib.string() + " (build or install it first)";
        return false;
    }
    toolchain.lib_dir = lib.string();
    std::ifstream conf(lib / "toolchain.conf");
    if (!conf) {
        error = "toolchain settings not found: " + (lib / "toolchain.conf").string();
        return false;
    }
    std::string line;
    while (std::getline(conf, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "cxx")
            toolchain.cxx = value;
        else if (key == "windres")
            toolchain.windres = value;
    }
    if (toolchain.cxx.empty() || toolchain.windres.empty()) {
        error = "incomplete toolchain settings in " + (lib / "toolchain.conf").string();
        return false;
    }
    std::string ignored;
    if (!run_program({toolchain.cxx, "--version"}, ignored, true)) {
        error = "toolchain not found: cannot run " + toolchain.cxx +
                " (install Debian's g++-mingw-w64-x86-64-posix)";
        return false;
    }
    if (!run_program({toolchain.windres, "--version"}, ignored, true)) {
        error = "toolchain not found: cannot run " + toolchain.windres +
                " (install Debian's binutils-mingw-w64-x86-64)";
        return false;
    }
    return true;
}

std::vector<std::string> toolchain_inputs(const Toolchain &toolchain)
{
    std::vector<std::string> inputs;
    for (const char *name : {"libquelta_entry.a", "libquelta_launcher.a", "libzstd.a", "ucrt.specs", "toolchain.conf"})
        inputs.push_back(toolchain.lib_dir + "/" + name);
    return inputs;
}

static bool write_bytes(const std::string &path, const std::string &bytes, std::string &error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        error = "cannot write " + path;
    return static_cast<bool>(out);
}

bool link_launcher(const Toolchain &toolchain, const std::string &data_path,
                   unsigned long long data_length, const BuildSettings &settings, const std::string &icon,
                   const std::vector<std::string> &link_extra, const std::string &output,
                   std::string &error)
{
    char pattern[] = "/tmp/quelta-pack-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "cannot make a temporary directory";
        return false;
    }
    fs::path work = pattern;
    // An interrupted link leaves neither the work directory nor a partial
    // executable behind.
    const char *const work_files[] = {"data.bin", "data.s", "manifest.xml", "icon.ico", "resources.rc", "resources.o"};
    remove_if_interrupted(work.string());
    for (const char *name : work_files)
        remove_if_interrupted((work / name).string());
    std::error_code ec;
    std::string data_abs = fs::absolute(data_path, ec).string();
    bool ok = true;
    if (data_abs.find('"') != std::string::npos || data_abs.find('\\') != std::string::npos ||
        data_abs.find('\n') != std::string::npos) {
        // Such a path cannot stand in the assembler's include directive.
        data_abs = (work / "data.bin").string();
        fs::copy_file(data_path, data_abs, ec);
        if (ec) {
            error = "cannot copy " + data_path + ": " + ec.message();
            ok = false;
        }
    }
    std::string lib = toolchain.lib_dir;
    fs::path out_abs = fs::absolute(output, ec);
    std::string partial = out_abs.string() + ".partial";
    remove_if_interrupted(partial);
    // The icon is compiled from the bytes that were checked, from a path that
    // the resource script can name as it is.
    std::string icon_path = icon.empty() ? "" : (work / "icon.ico").string();
    ok = ok && write_data_assembly((work / "data.s").string(), data_abs, data_length, settings, error) &&
              write_manifest((work / "manifest.xml").string(), error) &&
              (icon.empty() || write_bytes(icon_path, icon, error)) &&
              write_resource_script((work / "resources.rc").string(), (work / "manifest.xml").string(),
                                    icon_path, settings, error) &&
              run_program({toolchain.windres, "--codepage=65001", "-O", "coff", "-i",
                           (work / "resources.rc").string(), "-o", (work / "resources.o").string()},
                          error);
    if (ok) {
        std::vector<std::string> args = {
            toolchain.cxx, "-o", partial,
            (work / "data.s").string(), (work / "resources.o").string()};
        for (const std::string &extra : link_extra)
            args.push_back(fs::absolute(extra, ec).string());
        std::vector<std::string> tail = {
            // The runtime's start-up calls wWinMain from a library scanned
            // last; asking for it up front takes the launcher's entry from
            // its library unless an object given before defines one.
            "-Wl,--undefined=wWinMain",
            "-Wl,--start-group", lib + "/libquelta_entry.a", lib + "/libquelta_launcher.a",
            lib + "/libzstd.a", "-Wl,--end-group",
            "-static", "-municode", "-mwindows", "-specs=" + lib + "/ucrt.specs",
            // The launcher loads SHELL32 itself when needed; the library
            // stays for link-extra objects that call it directly.
            "-lshell32", "-lkernel32",
            // The image: GUI subsystem and OS version 6.0, 8 MiB stack and
            // 1 MiB heap reserved (4 KiB committed each), relocatable with
            // high-entropy addresses, NX and terminal-server aware, and no
            // time stamp so that the same inputs give the same bytes.
            "-Wl,--subsystem,windows:6.0", "-Wl,--major-os-version,6", "-Wl,--minor-os-version,0",
            "-Xlinker", "--stack", "-Xlinker", "8388608,4096",
            "-Xlinker", "--heap", "-Xlinker", "1048576,4096",
            "-Wl,--dynamicbase", "-Wl,--high-entropy-va", "-Wl,--nxcompat", "-Wl,--tsaware",
            "-Wl,--no-insert-timestamp", "-s",
            // Sections aligned in the file as in memory: Wine can then map
            // the attached data instead of copying it into private memory
            // at every start (in the parent and again in the child).
            "-Wl,--file-alignment,4096"};
        args.insert(args.end(), tail.begin(), tail.end());
        ok = run_program(args, error);
    }
    if (ok) {
        fs::rename(partial, out_abs, ec);
        if (ec) {
            error = "cannot write " + out_abs.string() + ": " + ec.message();
            ok = false;
        }
    }
    fs::remove(partial, ec);
    fs::remove_all(work, ec);
    keep_if_interrupted(partial);
    for (const char *name : work_files)
        keep_if_interrupted((work / name).string());
    keep_if_interrupted(work.string());
    return ok;
}
