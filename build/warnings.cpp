/*
 * Prints the packer's warnings and turns them into a failure when strict is set; an empty list
 * passes either way, and error is written only on that failure.
 */
#include "warnings.h"

#include <stdio.h>

bool report_warnings(const std::vector<std::string> &warnings, bool strict, std::string &error)
{
    for (const std::string &warning : warnings)
        fprintf(stderr, "quelta-pack: warning: %s\n", warning.c_str());
    if (!strict || warnings.empty())
        return true;
    error = warnings.size() == 1
                ? "--strict: the warning above is an error; nothing written"
                : "--strict: the " + std::to_string(warnings.size()) + " warnings above are errors; nothing written";
    return false;
}
