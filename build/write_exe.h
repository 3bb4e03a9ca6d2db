// Writing the packed executable from a launcher template: the template's
// headers and sections byte for byte, then a .quelta section (the settings
// block and the attached data) and a .rsrc section (manifest, version
// information, icon), with the headers updated to match. No compiler or
// linker runs; the same inputs give the same bytes.
#pragma once
#include <string>

#include "settings.h"

struct ExeInputs {
    std::string template_path;  // the launcher template image
    std::string data_path;      // the attached data bytes
    unsigned long long data_length = 0;
    BuildSettings settings;
    std::string icon;      // checked .ico bytes, or empty for none
    bool console = false;  // console subsystem instead of GUI
};

// Writes output (through a partial file beside it, renamed into place);
// nothing is left at output on failure.
bool write_executable(const ExeInputs &inputs, const std::string &output, std::string &error);
