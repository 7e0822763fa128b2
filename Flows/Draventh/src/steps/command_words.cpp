/*
 * Splits a command line into words and fills placeholders in a single word. Filling after
 * splitting keeps a value with blanks inside one word.
 */
#include "steps/command_words.h"

namespace draventh {

std::vector<std::string> SplitCommandWords(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that a quoted empty text still counts as a word: a "b c"d ""
    // gives a, b cd and an empty word.
    bool inWord = false;
    char quote = 0;
    for (const char c : commandLine) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string FillPlaceholders(std::string_view word, const std::vector<Placeholder>& placeholders) {
    std::string filled;
    for (std::size_t at = 0; at < word.size();) {
        bool replaced = false;
        // The first match in list order wins, so a placeholder that begins with another must stand
        // before it. An empty one would match without advancing and loop forever.
        for (const auto& [placeholder, value] : placeholders) {
            if (!placeholder.empty() && word.substr(at).starts_with(placeholder)) {
                filled += value;
                at += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            filled += word[at++];
    }
    return filled;
}

} // namespace draventh
