// Quotes outside text as an XPath string literal, so that it cannot change what an expression means.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::xml {

// 'text' or "text" as the quotes allow; concat('...', "'", '...') when the text holds both kinds of quote.
std::string quoteXPathLiteral(std::string_view text);
std::u16string quoteXPathLiteral(std::u16string_view text);

} // namespace tessaly::xml
