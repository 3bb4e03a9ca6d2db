// Line ends in what programs under test write: a text-mode stream of the
// runtime turns every line feed into CR LF, a write to the handle does not.
#pragma once
#include <string>
#include <vector>

// What a text-mode stream makes of text: every line feed becomes CR LF.
std::string crlf(const std::string &text);
// The text with every CR taken out.
std::string without_cr(const std::string &text);
// The lines of text, split at each line feed, each without a CR that ends
// it; a last line without a line feed counts, an empty text has none.
std::vector<std::string> text_lines(const std::string &text);
