#include "reuse.h"

#include <fstream>
#include <iterator>

#include "fail.h"
#include "payload/digest.h"

bool apply_reuse_spec(ExeInputs &exe, std::string &error)
{
    RETURN_FAIL_IF(exe.settings.target_spec != BuildSettings().target_spec,
                   "--reuse names the target directory itself: give it without --target-spec");
    std::ifstream in(exe.data_path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RETURN_FAIL_IF(!in.good() && !in.eof(), "cannot read " + exe.data_path);
    char text[DIGEST_TEXT_LENGTH + 1];
    format_digest(attached_data_digest(reinterpret_cast<const unsigned char *>(data.data()), data.size()), text);
    exe.settings.target_spec = std::string("{CACHE_DIR}\\Quelta\\{PRODUCT}\\") + text;
    return true;
}
