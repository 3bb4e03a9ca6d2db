// The launcher's own ".quelta" section: found through the loaded image's
// headers before the entry function runs (payload/attached_section.cpp).
#pragma once

// Ends the run with the attached data header message unless the section
// and its settings were found: the first step of the launcher's run.
void require_build_settings();
