// The COM object of every node that is not a document: it answers the interface of its node's kind.
#pragma once

#include "XmlDom.h"
#include "xml/node.h"

namespace tessaly::xml::com {

HRESULT createNodeObject(Node n, REFIID iid, void** out);

} // namespace tessaly::xml::com
