// The build settings that the packer generates for a launcher image, for a
// test program linked without the packer.
#include "launcher/settings.h"

extern "C" const wchar_t quelta_setting_company[] = L"Test Company";
extern "C" const wchar_t quelta_setting_product[] = L"Test Product";
extern "C" const wchar_t quelta_setting_description[] = L"test program";
extern "C" const wchar_t quelta_setting_version[] = L"1.2.0.0";
extern "C" const wchar_t quelta_setting_file_version[] = L"1.2.0.0";
extern "C" const wchar_t quelta_setting_product_version[] = L"1.2.0.0";
extern "C" const wchar_t quelta_setting_target_spec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
