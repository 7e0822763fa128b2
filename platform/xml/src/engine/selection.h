// Evaluation of selection expressions in a document's selection language.
#pragma once

#include <string_view>
#include <vector>

#include <libxml/tree.h>

namespace tessaly::xml::detail {

struct DocState;

// The nodes the expression selects from context, in document order; call with the document locked.
// first: stop after the first node.
std::vector<xmlNodePtr> select(DocState& ds, xmlNodePtr context, std::string_view expression, bool first);

// Parses "xmlns:p='uri' ..." into the document's selection namespaces; malformed text throws.
void setSelectionNamespaces(DocState& ds, std::string_view declarations);

} // namespace tessaly::xml::detail
