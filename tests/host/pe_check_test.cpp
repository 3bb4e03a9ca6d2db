// What the packer says about the file it packs as the application DLL.
#include <gtest/gtest.h>

#include "import_check.h"
#include "pe_check.h"
#include "support.h"

static std::string problems_of(const std::string &path)
{
    std::string all;
    for (const std::string &problem : application_dll_problems(path))
        all += problem + "\n";
    return all;
}

static std::string problems_of_bytes(const std::string &bytes)
{
    TempDir dir;
    write_file(dir / "main.dll", bytes);
    return problems_of(dir / "main.dll");
}

// The image with its machine field changed, as a 32-bit x86 DLL has it.
static std::string with_machine(std::string image, unsigned machine)
{
    size_t pe = static_cast<unsigned char>(image[0x3c]) | static_cast<unsigned char>(image[0x3d]) << 8;
    image[pe + 4] = static_cast<char>(machine & 0xff);
    image[pe + 5] = static_cast<char>(machine >> 8);
    return image;
}

TEST(ApplicationDll, NamesEachProblemOfARealImage)
{
    std::string dll = read_file(fixture("app.dll"));
    ASSERT_FALSE(dll.empty());
    struct {
        const char *what;
        std::string bytes;
        const char *expected;  // nullptr: no problem at all
    } cases[] = {
        {"64-bit DLL with run_code", dll, nullptr},
        {"DLL with look-alike exports only", read_file(fixture("no_run_code.dll")),
         "does not export a function named run_code"},
        {"program", read_file(fixture("program.exe")), "is not a DLL"},
        {"32-bit machine", with_machine(dll, 0x14c), "not a 64-bit x86 image (machine 0x014c"},
        {"ARM64 machine", with_machine(dll, 0xaa64), "machine 0xaa64"},
        {"text", "just some text, long enough to have a header's worth of bytes in it, and more of them",
         "not a Windows DLL"},
        {"empty", "", "not a Windows DLL"},
        {"MZ only", "MZ", "not a Windows DLL"},
        {"cut after the headers", dll.substr(0, 1024), "damaged"},
    };
    for (const auto &c : cases) {
        std::string problems = problems_of_bytes(c.bytes);
        if (c.expected == nullptr)
            EXPECT_EQ(problems, "") << c.what;
        else
            EXPECT_TRUE(contains(problems, c.expected)) << c.what << ": got " << problems;
    }
    // A program is reported for being one, not for its exports.
    EXPECT_FALSE(contains(problems_of(fixture("program.exe")), "run_code"));
}

TEST(ApplicationDll, SurvivesDamagedHeadersAnywhere)
{
    // Every prefix of a real image, and the image with its PE offset pointing
    // anywhere: each gives some problem or none, without a crash.
    std::string dll = read_file(fixture("app.dll"));
    for (size_t length = 0; length < 2048 && length < dll.size(); length += 7)
        problems_of_bytes(dll.substr(0, length));
    for (unsigned offset : {0u, 2u, 0x3cu, 0xfffffff0u, static_cast<unsigned>(dll.size()) - 2}) {
        std::string damaged = dll;
        for (int i = 0; i < 4; ++i)
            damaged[0x3c + i] = static_cast<char>((offset >> (8 * i)) & 0xff);
        EXPECT_NE(problems_of_bytes(damaged), "") << "PE offset " << offset;
    }
}

TEST(SystemDll, KnowsWindowsDllsAndApiSetsButNoCompilerRuntime)
{
    struct {
        const char *name;
        bool system;
    } cases[] = {
        {"KERNEL32.dll", true},
        {"kernel32.DLL", true},
        {"ucrtbase.dll", true},
        {"msvcrt.dll", true},
        {"winspool.drv", true},
        {"d3d10_1.dll", true},
        {"d3d10.dll", true},
        {"xmllite.dll", true},
        {"advapi32.dll", true},
        {"api-ms-win-crt-runtime-l1-1-0.dll", true},
        {"API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", true},
        {"ext-ms-win-gdi-draw-l1-1-0.dll", true},
        {"libstdc++-6.dll", false},
        {"libgcc_s_seh-1.dll", false},
        {"libwinpthread-1.dll", false},
        {"vcruntime140.dll", false},
        {"vcruntime140_1.dll", false},
        {"msvcp140.dll", false},
        {"kernel32", false},
        {"api-ms-win", false},
        {"", false},
        {"greeter.dll", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_system_dll(c.name), c.system) << c.name;
}

TEST(ImportCheck, DamagedImportTableIsReportedNotFollowed)
{
    // The import directory's address moved outside every section, and the
    // first descriptor's name moved there: either way the table can't be
    // read, which is said once, and nothing else is made up.
    std::string dll = read_file(fixture("dynamic.dll"));
    PeHeaders headers = pe_headers(dll);
    size_t import_entry = headers.optional + 112 + 8;  // PE32+ data directory 1
    auto put32 = [](std::string &image, size_t at, unsigned value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<char>(value >> (8 * i));
    };
    ASSERT_NE(image_u32(dll, import_entry), 0u);
    std::string far_table = dll;
    put32(far_table, import_entry, 0x7ffff000);
    // The first descriptor's name field, found through the section table.
    unsigned import_rva = image_u32(dll, import_entry);
    size_t descriptor_at = 0;
    for (size_t i = 0; i < headers.count; ++i) {
        size_t s = headers.sections + 40 * i;
        unsigned va = image_u32(dll, s + 12), raw_size = image_u32(dll, s + 16), raw = image_u32(dll, s + 20);
        if (import_rva >= va && import_rva - va < raw_size)
            descriptor_at = raw + (import_rva - va);
    }
    ASSERT_NE(descriptor_at, 0u);
    std::string far_name = dll;
    put32(far_name, descriptor_at + 12, 0x7ffff000);

    for (const std::string &image : {far_table, far_name}) {
        TempDir dir;
        write_file(dir / "main.dll", image);
        PackTree tree;
        PackEntry entry;
        entry.path = dir / "main.dll";
        entry.shown = "main.dll";
        entry.name = u"main.dll";
        tree.entries.push_back(entry);
        EXPECT_EQ(
            missing_import_warnings(tree),
            std::vector<std::string>{"cannot read the import table of 'main.dll'; its imports are not checked"});
    }
}
