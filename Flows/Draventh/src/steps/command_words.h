// The words of a program's command line as the launch step stores it: blanks separate words, and double or
// single quotes keep blanks (and the other quote) inside one word and are themselves dropped. No other
// character means anything: nothing is expanded or run.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace draventh {

std::vector<std::string> SplitCommandWords(std::string_view commandLine);

// A placeholder and the text that takes its place.
using Placeholder = std::pair<std::string_view, std::string_view>;

// Every occurrence of a placeholder in the word replaced by its value, in one pass over the word, so that a
// value is never searched for placeholders itself.
std::string FillPlaceholders(std::string_view word, const std::vector<Placeholder>& placeholders);

} // namespace draventh
