/*
 * Walks a spec from brace to brace and accepts it when each token is known and closed. Text
 * between tokens is not examined here. Code that later splits the spec can then search for braces
 * without checking what it finds.
 */
#include "target_spec.h"

#include <ctype.h>

#include "fail.h"

static const char *const known_tokens[] = {
    "TEMP",    "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR",     "PID",    "HOME",    "CACHE_DIR", "COMPANY",
    "PRODUCT", "VERSION", "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME",
};

static std::string upper(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

bool check_target_spec(const std::string &spec, bool &shared, std::string &error)
{
    const std::string refused = "invalid --target-spec '" + spec + "': ";
    RETURN_FAIL_IF(spec.empty(), refused + "it is empty");
    bool random_or_pid = false;
    size_t at = 0;
    while (at < spec.size()) {
        size_t open = spec.find('{', at), close = spec.find('}', at);
        // npos is the largest value, so this also catches a '}' with no '{' after it, as in "a}b".
        // With neither brace left the two are equal and the loop ends below.
        RETURN_FAIL_IF(close < open, refused + "a '}' without its '{'");
        if (open == std::string::npos)
            break;
        RETURN_FAIL_IF(close == std::string::npos, refused + "a '{' without its '}'");
        std::string name = spec.substr(open + 1, close - open - 1);
        RETURN_FAIL_IF(name.find('{') != std::string::npos, refused + "a '{' inside a token");
        bool known = false;
        for (const char *token : known_tokens)
            known |= upper(name) == token;
        RETURN_FAIL_IF(!known, refused + "unknown token {" + name + "}");
        random_or_pid |= upper(name) == "RANDOM" || upper(name) == "PID";
        at = close + 1;
    }
    // Set only on success; after a refusal the caller's value is unchanged.
    shared = !random_or_pid;
    return true;
}
