// The entry function and the choice of role.
#pragma once

int launcher_main();
bool detect_child_role();
