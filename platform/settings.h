// The build settings of this launcher, read from the settings block of its
// ".quelta" section (payload/format.h) when the program starts; the packer
// writes the version resource from the same values. Until the section is
// found (and in an image without one) each is the empty string.
#pragma once

extern "C" const wchar_t *quelta_setting_company;
extern "C" const wchar_t *quelta_setting_product;
extern "C" const wchar_t *quelta_setting_description;
extern "C" const wchar_t *quelta_setting_version;
extern "C" const wchar_t *quelta_setting_file_version;
extern "C" const wchar_t *quelta_setting_product_version;
extern "C" const wchar_t *quelta_setting_target_spec;
// The attached data's digest (payload/format.h): TREE_DIGEST_LENGTH hex
// digits.
extern "C" const wchar_t *quelta_setting_tree_digest;
