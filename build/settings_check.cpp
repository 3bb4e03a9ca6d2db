/*
 * Settles the settings that depend on one another, then refuses those that would give the launcher
 * an unusable target path. resolve_settings picks the spec in force and splits it once into
 * literal and token pieces, which the path checks then share. The splitting relies on
 * check_target_spec having accepted the braces and token names first. The product name is filled
 * in before anything measures it, so the path checks and the version strings see its final value.
 * The first check that fails leaves its message in error and ends the work.
 */
#include "settings_check.h"

#include <ctype.h>

#include <filesystem>

#include "fail.h"
#include "names.h"
#include "payload/digest.h"
#include "platform.h"
#include "reuse.h"
#include "utf16.h"
#include "version_resource.h"

namespace {
// The longest value of each token the launcher expands (spec/expand.cpp and
// spec/run_identity.h); the settings' own tokens are measured.
struct TokenLength {
    const char *name;
    size_t units;
};
// Matched by whole name against a piece's upper-case text. A token found neither here nor among
// the settings' tokens in longest_expansion would count as zero units, so a new token needs a
// length in one of the two.
const TokenLength fixed_lengths[] = {
    {"TEMP", directory_token_units},
    {"HOME", directory_token_units},
    {"CACHE_DIR", directory_token_units},
    {"PROGRAM", directory_token_units},
    {"PROGRAM_BASE", directory_token_units},
    {"PROGRAM_DIR", directory_token_units},
    {"PID", 10},
    {"TIME", 19},
    {"TIME_US", 6},
    {"RANDOM", 11},
};

// A piece of a spec: a literal or a token's upper-case name.
struct Piece {
    bool token;
    std::string text;
};
}  // namespace

// Counts UTF-16 code units because the launcher's paths are wide characters: a two-byte character
// such as "é" is one unit, a four-byte one is two.
static size_t units_of(const std::string &text)
{
    std::u16string units;
    utf8_to_utf16(text, units);
    return units.size();
}

// A value for a one-line message: a long one is cut (at a character's
// start) and marked so.
static std::string in_quotes(const std::string &value)
{
    constexpr size_t shown = 60;
    if (value.size() <= shown)
        return "'" + value + "'";
    // Bytes whose top bits are 10 continue a character, so the cut moves back to the character's
    // first byte: with a three-byte character at bytes 59 to 61 it goes from 60 to 59.
    size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return "'" + value.substr(0, cut) + "...' (" + std::to_string(units_of(value)) + " units)";
}

// The spec as check_target_spec took it: balanced braces, known tokens.
static std::vector<Piece> spec_pieces(const std::string &spec)
{
    // "{temp}\app_{PID}" becomes the token TEMP, the literal "\app_" and the token PID.
    std::vector<Piece> pieces;
    size_t at = 0;
    while (at < spec.size()) {
        size_t open = spec.find('{', at);
        if (open != at) {
            // When no brace is left, open is npos and the count still reaches past the end, so
            // substr takes the whole rest.
            pieces.push_back({false, spec.substr(at, open - at)});
            if (open == std::string::npos)
                break;
        }
        size_t close = spec.find('}', open);
        std::string name;
        for (char c : spec.substr(open + 1, close - open - 1))
            name += static_cast<char>(toupper(static_cast<unsigned char>(c)));
        pieces.push_back({true, name});
        at = close + 1;
    }
    return pieces;
}

static bool uses_token(const std::vector<Piece> &pieces, const char *name)
{
    for (const Piece &piece : pieces)
        if (piece.token && piece.text == name)
            return true;
    return false;
}

// Where the launcher unpacks must not depend on its current directory.
static bool check_absolute(const std::string &spec, const std::vector<Piece> &pieces, std::string &error)
{
    // There is a first piece only because an empty spec was refused earlier.
    const Piece &first = pieces.front();
    if (first.token && (first.text == "TEMP" || first.text == "HOME" || first.text == "CACHE_DIR"))
        return true;
    auto separator = [&](size_t at) { return spec.size() > at && (spec[at] == '\\' || spec[at] == '/'); };
    bool drive_root =
        spec.size() >= 3 && isalpha(static_cast<unsigned char>(spec[0])) && spec[1] == ':' && separator(2);
    bool unc = separator(0) && separator(1);
    if (drive_root || unc)
        return true;
    error = "invalid --target-spec " + in_quotes(spec) + ": it is relative" +
            (first.token ? " ({" + first.text + "} need not give an absolute directory)" : std::string()) +
            "; start it with {TEMP}, {HOME}, {CACHE_DIR}, a drive root (C:\\) or a UNC path (\\\\server\\share)";
    return false;
}

// A setting expanded into the path must be one folder name there.
// what: the option and its value, or where the value came from.
static bool check_component(const std::string &what, const std::string &value, const char *token, std::string &error)
{
    std::u16string units;
    RETURN_FAIL_IF(!utf8_to_utf16(value, units), what + " is not valid UTF-8");
    std::string problem = component_problem(units);
    RETURN_FAIL_IF(!problem.empty(),
                   what + " can't be a folder name of the target path ({" + token + "}): it " + problem);
    return true;
}

static size_t longest_expansion(const std::vector<Piece> &pieces, const BuildSettings &settings)
{
    // The default spec comes to 299: 261 for {TEMP}, 9 for "\onefile_", 10 for {PID}, 6 for
    // {TIME_US}, 11 for {RANDOM} and two underscores.
    size_t length = 0;
    for (const Piece &piece : pieces) {
        if (!piece.token) {
            length += units_of(piece.text);
            continue;
        }
        for (const TokenLength &token : fixed_lengths)
            if (piece.text == token.name)
                length += token.units;
        if (piece.text == "COMPANY")
            length += units_of(settings.company);
        if (piece.text == "PRODUCT")
            length += units_of(settings.product);
        if (piece.text == "VERSION" || piece.text == "FILE_VERSION" || piece.text == "PRODUCT_VERSION")
            length += units_of(settings.version);
    }
    return length;
}

bool resolve_settings(PackOptions &options, std::string &error)
{
    BuildSettings &settings = options.settings;
    // Told by comparison, so a spec equal to the default counts as not given. The default starts
    // with {TEMP} and needs no check_absolute.
    bool spec_given = settings.target_spec != BuildSettings().target_spec;
    // Both at once is refused when the data is packed (reuse.h).
    if (options.reuse && spec_given)
        return check_version_strings(settings, error);
    // The data has not been read yet, so its digest is unknown. Only the length matters to the
    // checks below, and any digest text of DIGEST_TEXT_LENGTH characters gives the same one.
    std::string spec =
        options.reuse ? reuse_target_spec(std::string(DIGEST_TEXT_LENGTH, '0')) : settings.target_spec;
    std::vector<Piece> pieces = spec_pieces(spec);
    if (spec_given)
        RETURN_IF_FAILED(check_absolute(spec, pieces, error));

    std::string product = "--product " + in_quotes(settings.product);
    // Without {PRODUCT} in the path the default name stays. With it, an output of "dist/Tool.exe"
    // gives "Tool", which also reaches the version resource because the setting itself is changed.
    if (uses_token(pieces, "PRODUCT") && !settings.product_given) {
        settings.product = utf8_path(native_path(options.output).stem());
        product = "the product name " + in_quotes(settings.product) +
                  " (the output file's base name, as no --product is given)";
    }
    if (uses_token(pieces, "COMPANY"))
        RETURN_IF_FAILED(
            check_component("--company " + in_quotes(settings.company), settings.company, "COMPANY", error));
    if (uses_token(pieces, "PRODUCT"))
        RETURN_IF_FAILED(check_component(product, settings.product, "PRODUCT", error));

    // With 45 units reserved out of 4095, an expansion of 4050 units passes and one of 4051 is
    // refused.
    size_t longest = longest_expansion(pieces, settings);
    RETURN_FAIL_IF(longest + target_directory_reserve > launcher_path_units,
                   "invalid --target-spec " + in_quotes(spec) + ": it may expand to " + std::to_string(longest) +
                       " UTF-16 code units (counting " + std::to_string(directory_token_units) +
                       " for a directory token), which leaves fewer than " +
                       std::to_string(target_directory_reserve) + " of the " + std::to_string(launcher_path_units) +
                       " a path of the launcher holds");
    return check_version_strings(settings, error);
}
