// --exclude: file table names left out by glob patterns.
//   *  any run of characters within one name component (none is fine)
//   ?  exactly one character (a surrogate pair counts as one)
//   /  or \ separates components; every other character stands for itself
// (neither * nor ? can be part of a Windows name, so none needs escaping).
// Letter case is ignored as Windows ignores it. A pattern without a
// separator is tried on each component of a name ("*.pdb" leaves out every
// .pdb file, "tests" every file and directory named tests, at any depth); a
// pattern with one is tried on the whole relative path from APP_DIR's top
// ("docs/*.md" leaves out docs\a.md, not docs\x\a.md). A directory that
// matches is left out with everything below it.
#pragma once
#include <string>
#include <vector>

struct ExcludePattern {
    std::u16string units;   // upper case, components joined by backslashes
    bool anywhere = false;  // no separator: tried on each component
};

// False with a message for a pattern that can match nothing: empty, not
// UTF-8, or with an empty component (leading, trailing or doubled separator).
bool compile_exclude(const std::string &text, ExcludePattern &pattern, std::string &error);

// Whether name (a file table name, backslashes) is left out, tried as a
// file or directory whose last component is the last one of name.
bool is_excluded(const std::vector<ExcludePattern> &patterns, const std::u16string &name);

// The glob match itself, on upper-case units.
bool glob_matches(const std::u16string &pattern, const std::u16string &text);
