// The executable's icon: an .ico file given with --icon, checked at pack
// time and written as resources (one RT_GROUP_ICON and an RT_ICON per image).
#pragma once
#include <string>
#include <vector>

#include "resources.h"

// Reads path and checks that it is an icon file whose directory and images
// lie inside it; false with a message naming the problem.
bool read_icon_file(const std::string &path, std::string &bytes, std::string &error);

// The check on bytes already read.
bool check_icon(const std::string &bytes, std::string &error);

// The icon group (id 1) and one icon resource per image of checked bytes.
void icon_resources(const std::string &bytes, std::vector<ResourceItem> &out);
