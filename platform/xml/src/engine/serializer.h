// XML text of nodes and bytes of documents.
#pragma once

#include <string>

#include <libxml/tree.h>

namespace tessaly::xml::detail {

// UTF-8 text of any node; for a document its children in order (the declaration, if any, first).
std::string xmlText(xmlNodePtr node);
// The document in the encoding its declaration names, UTF-8 without one.
std::string documentBytes(xmlDocPtr doc);
// The encoding named by the declaration (the leading processing instruction "xml"), empty when none.
std::string declaredEncoding(xmlDocPtr doc);

} // namespace tessaly::xml::detail
