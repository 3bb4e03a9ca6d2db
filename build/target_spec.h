// The target directory spec given with --target-spec, checked at pack time
// against the tokens the launcher expands.
#pragma once
#include <string>

// False with a message for an empty spec, an unknown token (names are
// compared ignoring case, as the launcher does) or an unbalanced brace.
// Sets shared when the spec has neither {RANDOM} nor {PID}: runs of the
// launcher would then share one directory.
bool check_target_spec(const std::string &spec, bool &shared, std::string &error);
