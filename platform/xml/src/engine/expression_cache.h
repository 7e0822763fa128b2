// Compiled selection expressions of one document, by language and text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <libxml/xpath.h>

namespace tessaly::xml::detail {

class ExpressionCache {
public:
    // The compiled expression, or null when it is not cached.
    xmlXPathCompExprPtr find(char language, std::string_view text) const;
    xmlXPathCompExprPtr insert(char language, std::string_view text, xmlXPathCompExprPtr compiled);

private:
    struct Free {
        void operator()(xmlXPathCompExprPtr p) const noexcept { xmlXPathFreeCompExpr(p); }
    };
    static constexpr std::size_t kCapacity = 256;
    std::unordered_map<std::string, std::unique_ptr<xmlXPathCompExpr, Free>> entries_;
};

} // namespace tessaly::xml::detail
