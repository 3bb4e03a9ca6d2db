// Build settings compiled into each packed launcher by the packer's
// generated object (the version resource is made from the same values).
#pragma once

extern "C" const wchar_t quelta_setting_company[];
extern "C" const wchar_t quelta_setting_product[];
extern "C" const wchar_t quelta_setting_description[];
extern "C" const wchar_t quelta_setting_version[];
extern "C" const wchar_t quelta_setting_file_version[];
extern "C" const wchar_t quelta_setting_product_version[];
extern "C" const wchar_t quelta_setting_target_spec[];
