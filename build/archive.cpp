// Placeholder until the application directory is packed.
#include "archive.h"

bool write_attached_data(const PackOptions &, const std::string &, unsigned long long &, std::string &error)
{
    error = "packing an application directory is not built yet";
    return false;
}
