// QVR::CXML: a DOM node with an XPath relative to it, and the walk over what that XPath selects.
#pragma once

#include <string>

#include "XmlDom.h"
#include "com/comptr.h"

namespace QVR {

// Called for each selected node; an exception it throws is absorbed into the walk's result.
using NodeCallback = void (*)(CComPtr<IXMLDOMNode> node, void* context);

class CXML {
public:
    CXML(CComPtr<IXMLDOMNode> node, std::string path);
    virtual ~CXML();
    CXML(const CXML&) = default;
    CXML& operator=(const CXML&) = default;

    CComPtr<IXMLDOMNode> GetNode() const { return node_; }
    std::string GetPath() const { return path_; }
    // The base node's owner document; throws ComError(E_POINTER) for an empty node.
    CComPtr<IXMLDOMDocument> GetDocument() const;
    // The base node for an empty path, else the first node the path selects below it (null for none).
    CComPtr<IXMLDOMNode> GetCurrentNode() const;
    // Whether the wrapper still reaches its node: the base node for an empty path, else a node the path
    // selects below it. An empty base node or a path that cannot be selected reaches nothing.
    bool Exists() const;
    // Calls callback for every node that xpath selects below the current node, the selection being taken
    // before the first call. False when a callback threw. An empty node or an invalid xpath throws ComError.
    bool ForEachNode(const std::string& xpath, NodeCallback callback, void* context) const;

private:
    std::string path_;
    CComPtr<IXMLDOMNode> node_;
};

} // namespace QVR
