// The text nodes a parse leaves: adjacent text in one node, no empty text, and (unless white space is kept)
// no text of white space alone outside xml:space="preserve".
#pragma once

#include <libxml/tree.h>

namespace tessaly::xml::detail {

// Below root: joins each run of adjacent text nodes into its first node and drops empty text nodes, and
// unless keepWhiteSpace, drops the text nodes of white space alone where the nearest xml:space of an
// element around them is not "preserve".
void tidyText(xmlNodePtr root, bool keepWhiteSpace);
// The element's own xml:space, or the default its document type gives it: 1 "preserve", 0 "default", -1
// none or any other value.
int ownSpace(xmlNodePtr element);
// Whether tidyText keeps the run of adjacent text nodes that starts at text (as one node).
bool keptText(xmlNodePtr text, bool keepWhiteSpace);

} // namespace tessaly::xml::detail
