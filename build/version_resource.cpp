/*
 * Builds the bytes of the version resource and the text of the manifest from the build settings.
 * The version resource is a tree of nodes made from the inside out: each string becomes a node,
 * the finished nodes are joined into a child list, and that list goes into its parent. A parent is
 * built last because its header holds the length of everything in it. Padding is counted from the
 * start of each node's own text, which is right only because append_child starts each child on a
 * 4-byte boundary.
 */
#include "version_resource.h"

#include <vector>

#include "byte_writers.h"
#include "fail.h"
#include "pe_layout.h"
#include "utf16.h"

namespace {
constexpr uint32_t fixed_signature = 0xFEEF04BD, fixed_structure_version = 0x00010000;
constexpr uint32_t flags_mask = 0x3f, os_windows32 = 4, type_app = 1;
constexpr uint16_t text = 1, binary = 0;

// Adds 0 to 3 zero bytes: a size of 30 grows to 32, a size of 32 stays.
void pad4(std::string &out)
{
    out.append(align_up(out.size(), 4) - out.size(), '\0');
}

// The units and their terminator.
void append_units(std::string &out, const std::u16string &units)
{
    append_utf16le(out, units);
    out.append(2, '\0');
}

// One node: length, value length, type, key, padding, value, padding,
// children. The length counts the node up to the end of its last child;
// value_length counts words for text values and bytes for binary ones.
std::string node(const std::u16string &key, uint16_t type, const std::string &value, size_t value_length,
                 const std::string &children)
{
    // Room for the three 16-bit header fields, filled in once the full size is known. For
    // CompanyName "Quelta" the header and key take 6 + 24 = 30 bytes, padded to 32, and the value
    // takes 14 more, so the length is 46 and the value length 7.
    std::string out(6, '\0');
    append_units(out, key);
    pad4(out);
    out += value;
    // Without children no padding follows the value, so the node's length ends with the value
    // itself.
    if (!children.empty())
        pad4(out);
    out += children;
    // Both lengths are 16-bit fields, which limits how long the strings may be; resolve_settings
    // has check_version_strings refuse longer ones beforehand.
    put_u16(out, 0, static_cast<uint32_t>(out.size()));
    put_u16(out, 2, static_cast<uint32_t>(value_length));
    put_u16(out, 4, type);
    return out;
}

// A child list: each child starts on a 4-byte boundary.
void append_child(std::string &children, const std::string &child)
{
    pad4(children);
    children += child;
}
}  // namespace

bool version_info_resource(const BuildSettings &settings, std::string &out, std::string &error)
{
    unsigned v[4];
    // Gives the four numbers for the binary block, while the version strings below use the text as
    // it was written.
    RETURN_FAIL_IF(!parse_version(settings.version, v), "invalid version '" + settings.version + "'");
    std::vector<std::pair<const char16_t *, std::string>> strings = {
        {u"CompanyName", settings.company},         {u"ProductName", settings.product},
        {u"FileDescription", settings.description}, {u"ProductVersion", settings.version},
        {u"FileVersion", settings.version},         {u"OriginalFilename", settings.product + ".exe"},
        {u"InternalName", settings.product},
    };
    if (!settings.copyright.empty())
        strings.push_back({u"LegalCopyright", settings.copyright});
    std::string table_children;
    for (const auto &entry : strings) {
        std::u16string units;
        RETURN_FAIL_IF(!utf8_to_utf16(entry.second, units), "setting '" + entry.second + "' is not valid UTF-8");
        std::string value;
        append_units(value, units);
        // The value length of a text node is in words and includes the terminator, hence the 1.
        append_child(table_children, node(entry.first, text, value, units.size() + 1, ""));
    }
    // The table's key is the language and the code page in hexadecimal, 0000 and 04b0 (1200,
    // Unicode). Readers form this key from the Translation value below, so the two must be changed
    // together.
    std::string string_info = node(u"StringFileInfo", text, "", 0, node(u"000004b0", text, "", 0, table_children));
    std::string translation(4, '\0');
    put_u16(translation, 0, 0x0000);
    put_u16(translation, 2, 0x04b0);
    std::string var_info = node(u"VarFileInfo", text, "", 0, node(u"Translation", binary, translation, 4, ""));

    std::string fixed(52, '\0');
    const uint32_t words[] = {fixed_signature,
                              fixed_structure_version,
                              v[0] << 16 | v[1],
                              v[2] << 16 | v[3],
                              v[0] << 16 | v[1],
                              v[2] << 16 | v[3],
                              flags_mask,
                              0,
                              os_windows32,
                              type_app,
                              0,
                              0,
                              0};
    for (size_t i = 0; i < 13; ++i)
        put_u32(fixed, 4 * i, words[i]);
    std::string children;
    append_child(children, string_info);
    append_child(children, var_info);
    // The value is binary, so its length is given in bytes: 52.
    out = node(u"VS_VERSION_INFO", binary, fixed, fixed.size(), children);
    return true;
}

// Only the execution level varies; it is put between the quotes as it stands. longPathAware lets
// the launcher use paths beyond MAX_PATH where the system allows them, and the dependency selects
// version 6 of the common controls.
std::string manifest_resource(const BuildSettings &settings)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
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
           "        <requestedExecutionLevel level=\"" +
           settings.execution_level +
           "\" uiAccess=\"false\"/>\n"
           "      </requestedPrivileges>\n"
           "    </security>\n"
           "  </trustInfo>\n"
           "</assembly>\n";
}
