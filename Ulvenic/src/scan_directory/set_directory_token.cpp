/*
 * Edits the instruction in place, finding the spot through the token views that
 * QVR::DirectoryTokens gives into the same string.
 */
#include "scan_directory/set_directory_token.h"

#include "framework/scan_directory.h"

namespace ulvenic {

bool SetDirectoryToken(std::string_view key, std::string_view value, std::string& text) {
    const auto tokens = QVR::DirectoryTokens(text);
    if (!tokens)
        return false;
    std::string token(key);
    token += '=';
    token += value;
    for (const std::string_view old : *tokens) {
        // This is a prefix match: the key "f" takes "f=" and "f=1", but also a token such as
        // "fx=1".
        if (old.starts_with(key)) {
            // The replacement may move the string's buffer and leave the views dangling, so the
            // loop must not go on after it.
            text.replace(static_cast<std::size_t>(old.data() - text.data()), old.size(), token);
            return true;
        }
    }
    text += '@';
    text += token;
    return true;
}

} // namespace ulvenic
