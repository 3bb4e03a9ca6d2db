/*
 * Builds three text inputs in memory and writes each in one go: assembler source that embeds a
 * data file and the settings, a resource script, and a fixed application manifest. The first two
 * check the settings before the output file is opened, so a refused setting leaves an existing
 * file at that path untouched. Each failure returns false with the reason in error. The functions
 * share no state; the resource script only names the manifest and icon by path, so those files
 * must exist when the script is compiled, not when it is written.
 */
#include "generate.h"

#include <stdio.h>

#include "utf16.h"

static bool write_text(const std::string &path, const std::string &text, std::string &error)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    // The file is closed even after a short write, which is why fclose stands left of ok. Buffered
    // bytes may reach the disk only at this point, so its result counts as much as that of fwrite.
    ok = fclose(file) == 0 && ok;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}

// A NUL-terminated UTF-16 string as assembler data.
static bool wide_symbol(std::string &out, const char *symbol, const std::string &value, std::string &error)
{
    std::u16string units;
    // Converted before anything is appended, so a refused setting adds no half-written symbol to
    // out.
    if (!utf8_to_utf16(value, units)) {
        error = std::string("setting for ") + symbol + " is not valid UTF-8";
        return false;
    }
    out += "    .balign 2\n    .globl ";
    out += symbol;
    out += "\n";
    out += symbol;
    out += ":\n    .short ";
    char hex[16];
    for (char16_t unit : units) {
        // Each unit brings its own comma, so the list runs straight into the closing 0: "Hi" gives
        // .short 0x0048,0x0069,0 and an empty value gives .short 0. One item takes 7 characters
        // and a NUL, which fits hex.
        snprintf(hex, sizeof hex, "0x%04x,", static_cast<unsigned>(unit));
        out += hex;
    }
    out += "0\n";
    return true;
}

bool write_data_assembly(const std::string &path, const std::string &data_path,
                         unsigned long long data_length, const BuildSettings &settings,
                         std::string &error)
{
    // The attached data has a read-only section of its own, so that tools can
    // find it in a packed executable; the launcher reaches it only through
    // the constant pointer beside it.
    std::string s;
    s += "    .section .quelta,\"dr\"\n";
    s += "    .balign 16\n";
    s += "quelta_attached_data_bytes:\n";
    // The assembler reads the file itself, so data_path must still be valid when the assembler
    // runs. The length stored below comes from the caller and has to be the size of that same
    // file.
    s += "    .incbin \"" + data_path + "\"\n";
    s += "    .section .rdata,\"dr\"\n";
    s += "    .balign 8\n";
    s += "    .globl quelta_attached_data\n";
    s += "quelta_attached_data:\n";
    s += "    .quad quelta_attached_data_bytes\n";
    s += "    .globl quelta_attached_data_length\n";
    s += "quelta_attached_data_length:\n";
    s += "    .quad " + std::to_string(data_length) + "\n";
    // The chain stops at the first setting that fails, with its message in error and no file
    // written. The one version text fills three symbols, so they can't differ.
    if (!wide_symbol(s, "quelta_setting_company", settings.company, error) ||
        !wide_symbol(s, "quelta_setting_product", settings.product, error) ||
        !wide_symbol(s, "quelta_setting_description", settings.description, error) ||
        !wide_symbol(s, "quelta_setting_version", settings.version, error) ||
        !wide_symbol(s, "quelta_setting_file_version", settings.version, error) ||
        !wide_symbol(s, "quelta_setting_product_version", settings.version, error) ||
        !wide_symbol(s, "quelta_setting_target_spec", settings.target_spec, error))
        return false;
    return write_text(path, s, error);
}

// A resource-script string literal. It stays UTF-8: the resource compiler
// reads the script as code page 65001 and stores the strings as UTF-16.
static std::string rc_string(const std::string &value)
{
    std::string out = "\"";
    for (char c : value) {
        // A quote is doubled and a backslash escaped, so that neither ends the literal nor changes
        // what follows: C:\a "b" becomes "C:\\a ""b""". Line breaks are escaped because the
        // literal has to stay on one line of the script.
        if (c == '"')
            out += "\"\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

bool write_resource_script(const std::string &path, const std::string &manifest_path,
                           const std::string &icon_path, const BuildSettings &settings, std::string &error)
{
    unsigned v[4];
    // The fixed part of the version resource needs four numbers, while the string block further
    // down keeps the version as it was typed.
    if (!parse_version(settings.version, v)) {
        error = "invalid version '" + settings.version + "'";
        return false;
    }
    std::u16string check;
    for (const std::string *text : {&settings.company, &settings.product, &settings.description}) {
        // The converted text is discarded, as the script stays UTF-8; the call only serves to
        // refuse a bad setting before anything is written.
        if (!utf8_to_utf16(*text, check)) {
            error = "setting '" + *text + "' is not valid UTF-8";
            return false;
        }
    }
    std::string numbers = std::to_string(v[0]) + "," + std::to_string(v[1]) + "," +
                          std::to_string(v[2]) + "," + std::to_string(v[3]);
    std::string s;
    s += "LANGUAGE 0, 0\n";
    s += "1 24 \"" + manifest_path + "\"\n";
    // The first icon group is the one the shell shows for the executable;
    // the resource compiler adds one RT_ICON per image of the file.
    if (!icon_path.empty())
        s += "1 ICON \"" + icon_path + "\"\n";
    s += "1 VERSIONINFO\n";
    s += "FILEVERSION " + numbers + "\n";
    s += "PRODUCTVERSION " + numbers + "\n";
    s += "FILEFLAGSMASK 0x3f\nFILEFLAGS 0x0\nFILEOS 0x4\nFILETYPE 0x1\nFILESUBTYPE 0x0\n";
    s += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"000004b0\"\n    BEGIN\n";
    // Appends one line to s in place. The key goes in without escaping because the calls pass
    // plain literals; the text may be any setting and goes through rc_string.
    auto value = [&](const char *key, const std::string &text) {
        s += "      VALUE \"";
        s += key;
        s += "\", " + rc_string(text) + "\n";
    };
    value("CompanyName", settings.company);
    value("ProductName", settings.product);
    value("FileDescription", settings.description);
    value("ProductVersion", settings.version);
    value("FileVersion", settings.version);
    value("OriginalFilename", settings.product + ".exe");
    value("InternalName", settings.product);
    // Readers find the string block through this pair: 0x0 and 0x4b0, joined as eight hex digits,
    // give the block name 000004b0 used above. Both must change together.
    s += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x0, 0x4b0\n  END\nEND\n";
    return write_text(path, s, error);
}

bool write_manifest(const std::string &path, std::string &error)
{
    // With requireAdministrator, Windows starts the launcher only with elevated rights and
    // otherwise asks the user first. longPathAware lifts the MAX_PATH limit where the system's own
    // setting allows it too, and the dependency selects version 6 of the common controls.
    static const char manifest[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        "  <assemblyIdentity type=\"win32\" name=\"Quelta.Onefile.Launcher\" version=\"1.0.0.0\"/>\n"
        "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
        "    <application>\n"
        "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\n"
        "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"
        "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"
        "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"
        "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
        "    </application>\n"
        "  </compatibility>\n"
        "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
        "    <windowsSettings>\n"
        "      <longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>\n"
        "    </windowsSettings>\n"
        "  </application>\n"
        "  <dependency>\n"
        "    <dependentAssembly>\n"
        "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
        " processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
        "    </dependentAssembly>\n"
        "  </dependency>\n"
        "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
        "    <security>\n"
        "      <requestedPrivileges>\n"
        "        <requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\n"
        "      </requestedPrivileges>\n"
        "    </security>\n"
        "  </trustInfo>\n"
        "</assembly>\n";
    return write_text(path, manifest, error);
}
