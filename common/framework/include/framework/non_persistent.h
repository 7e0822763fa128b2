// What a document keeps out of its saved form: the texts in and below elements marked persist='false' (but
// the content of elements named "default"), and the elements marked removeonsave='true' with their subtrees.
#pragma once

#include "XmlDom.h"

namespace QVR {

// Strips the subtree of node in one pass over the engine's nodes: an element in or below one marked
// persist='false' (a mark on an ancestor of node counts too), not named "default" and holding text, loses
// all its content; an element marked removeonsave='true' leaves its parent. Engine failures throw
// ComError.
void StripNonPersistent(IXMLDOMNode* node);

} // namespace QVR
