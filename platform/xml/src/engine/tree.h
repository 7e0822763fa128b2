// Structural changes of libxml2 trees that keep held nodes valid: nothing here merges or frees a node that
// a handle may point at. Call with the owning documents locked.
#pragma once

#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "parser.h"

namespace tessaly::xml::detail {

struct DocState;

std::string qualifiedName(xmlNodePtr node);
// Whether the node's qualified name is name, without making the name.
bool hasQualifiedName(xmlNodePtr node, std::string_view name);
// The attribute of an element by qualified name, or null.
xmlAttrPtr findAttribute(xmlNodePtr element, std::string_view name);
// The value of an attribute: its one text child where it has one, else assembled in spill.
std::string_view attributeText(xmlAttrPtr attribute, std::string& spill);

// Takes node out of its parent; namespaces it borrowed from former ancestors are declared on it, and what
// is left of a detached tree that nobody holds is freed.
void detach(xmlNodePtr node);
// Moves a detached node (and its subtree) into the document of dst, re-pointing the handles it holds.
// Answers whether it came from another libxml2 document.
bool adopt(xmlNodePtr node, DocState& dst);
// Links a detached node before `before` (or last) among the children of parent.
void linkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before);
void linkAttribute(xmlNodePtr element, xmlAttrPtr attribute, xmlAttrPtr before);
// Declares on an element that was moved between documents the namespaces it uses.
void declareNamespaces(xmlNodePtr element);
// Tells the document's child index and marks that the value of attribute, or of the attribute that holds
// node, changed.
void attributeValueChanged(xmlNodePtr node);
// Replaces the children of an element, attribute or fragment by one text node (none for empty text).
void replaceChildrenWithText(xmlNodePtr node, const std::string& text);
// A namespace owned by the document itself, for nodes that have no element to declare it on.
xmlNsPtr documentNamespace(xmlDocPtr doc, const xmlChar* href, const xmlChar* prefix);
// Copies carry no handles.
void clearPrivate(xmlNodePtr root);
// A standalone document holding a deep copy of node (its children but a document type and the XML
// declaration, for a document node).
DocPtr copyAsDocument(xmlNodePtr node);
// The handles held on nodes of the tree below root (root included unless it is a document node) now
// belong to dst, up to the first expected of them in document order (the walk stops there); answers how
// many moved.
long moveHandles(xmlNodePtr root, DocState& dst, long expected);

} // namespace tessaly::xml::detail
