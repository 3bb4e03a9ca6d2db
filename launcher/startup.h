// Run-time set-up in force before launcher_main runs.
#pragma once

void apply_runtime_setup();
