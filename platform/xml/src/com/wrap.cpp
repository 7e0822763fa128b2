/*
 * Crosses between COM objects and engine nodes in both directions. engineNodeOf takes the node out
 * of an object by way of IEngineNode, and wrapNode builds a new object around a node, choosing the
 * document class or the general node class by its type.
 */
#include <utility>

#include "boundary.h"
#include "com/comptr.h"
#include "document_object.h"
#include "engine_node.h"
#include "node_object.h"
#include "xml/document.h"
#include "xml/error.h"

namespace tessaly::xml::com {

Node engineNodeOf(IUnknown* object) {
    if (!object) {
        throw Error(Errc::InvalidArgument, "no node");
    }
    CComPtr<IEngineNode> engine;
    if (FAILED(object->QueryInterface(__uuidof(IEngineNode), reinterpret_cast<void**>(&engine)))) {
        throw Error(Errc::InvalidArgument, "the node does not belong to this DOM");
    }
    // The node is copied into the return value before the smart pointer lets go of the object it
    // came from.
    return engine->engineNode();
}

HRESULT wrapNode(Node n, REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // No node is a normal answer, such as the parent of a root, so it gives null with a success
    // code.
    if (!n) {
        return S_FALSE;
    }
    return n.type() == NodeType::Document ? createDocumentObject(Document::fromNode(n), iid, out)
                                          : createNodeObject(std::move(n), iid, out);
}

} // namespace tessaly::xml::com
