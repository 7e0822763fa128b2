/*
 * Keeps compiled expressions under a key of language and text, and frees them all at once when the
 * cache is full.
 */
#include "expression_cache.h"

namespace tessaly::xml::detail {

namespace {

std::string keyOf(char language, std::string_view text) {
    std::string key;
    key.reserve(text.size() + 1);
    key.push_back(language);
    key.append(text);
    return key;
}

} // namespace

xmlXPathCompExprPtr ExpressionCache::find(char language, std::string_view text) const {
    const auto it = entries_.find(keyOf(language, text));
    return it == entries_.end() ? nullptr : it->second.get();
}

// Takes ownership of compiled. At 256 entries the cache is emptied first, so pointers handed out
// earlier do not outlast this call.
xmlXPathCompExprPtr ExpressionCache::insert(char language, std::string_view text,
                                            xmlXPathCompExprPtr compiled) {
    if (entries_.size() >= kCapacity) {
        entries_.clear();
    }
    auto& slot = entries_[keyOf(language, text)];
    slot.reset(compiled);
    return compiled;
}

} // namespace tessaly::xml::detail
