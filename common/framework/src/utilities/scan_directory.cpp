/*
 * Splits the part of a scan directory text behind its fixed-length prefix into tokens separated by
 * '@'. IsScanDirectory and FindDirectoryToken both work on that split. Tokens are views into the
 * caller's text, which must outlive them.
 */
#include "framework/scan_directory.h"

#include <strings.h>

namespace QVR {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

// Cuts by length alone and does not look at what the prefix says.
std::string_view StripDirectoryPrefix(std::string_view text) {
    return text.size() <= scanDirectoryPrefixLength ? std::string_view()
                                                    : text.substr(scanDirectoryPrefixLength);
}

std::optional<std::vector<std::string_view>> DirectoryTokens(std::string_view text) {
    const std::string_view tail = StripDirectoryPrefix(text);
    // Text that is too long gives nullopt, unlike text without tokens, which gives an empty
    // vector.
    if (tail.size() > maxScanDirectoryTokenText)
        return std::nullopt;
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (start < tail.size()) {
        std::size_t end = tail.find('@', start);
        if (end == std::string_view::npos)
            end = tail.size();
        // Empty pieces are dropped, so "f1@@h2" gives "f1" and "h2", and callers may use front()
        // on each token.
        if (end > start)
            tokens.push_back(tail.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

bool IsScanDirectory(std::string_view text) {
    if (text.empty())
        return false;
    if (EqualsIgnoringCase(text, scanDirectoryHead) || EqualsIgnoringCase(text, "uri:scan/qvr@@"))
        return true;
    if (!text.starts_with(scanDirectoryHead))
        return false;
    const auto tokens = DirectoryTokens(text);
    if (!tokens)
        return false;
    bool flow = false;
    bool host = false;
    for (const std::string_view token : *tokens) {
        if (token.front() == 'f')
            flow = true;
        else if (token.front() == 'h')
            host = true;
    }
    // Both kinds are required, in any order and in lower case.
    return flow && host;
}

// Returns the first matching token whole, key included.
std::string_view FindDirectoryToken(std::string_view key, std::string_view text) {
    const auto tokens = DirectoryTokens(text);
    if (tokens)
        for (const std::string_view token : *tokens)
            if (token.starts_with(key))
                return token;
    return {};
}

} // namespace QVR
