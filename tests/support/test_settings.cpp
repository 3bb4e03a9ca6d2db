// Test values of the build settings, for a test program built without the
// packer: its image has no ".quelta" section, so the launcher code leaves
// the settings empty, and these take their place before main runs.
#include "platform/settings.h"

static bool assign_test_settings()
{
    quelta_setting_company = L"Test Company";
    quelta_setting_product = L"Test Product";
    quelta_setting_description = L"test program";
    quelta_setting_version = L"1.2.0.0";
    quelta_setting_file_version = L"1.2.0.0";
    quelta_setting_product_version = L"1.2.0.0";
    quelta_setting_target_spec = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    quelta_setting_tree_digest = L"00112233445566778899aabbccddeeff";
    return true;
}

static const bool test_settings_assigned = assign_test_settings();
