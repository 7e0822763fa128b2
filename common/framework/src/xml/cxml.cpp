/*
 * Evaluates XPath against a held DOM node, narrowed by a stored path when there is one, and hands
 * the matches to a callback. The path is evaluated anew on each call, so the answer follows the
 * document's present state. GetCurrentNode and ForEachNode turn a failed DOM call into a ComError,
 * while Exists answers false for it.
 */
#include "framework/xml.h"

#include <utility>

#include "com/combstr.h"
#include "com_check.h"

namespace QVR {

using detail::check;
using detail::require;

CXML::CXML(CComPtr<IXMLDOMNode> node, std::string path) : path_(std::move(path)), node_(std::move(node)) {}

CXML::~CXML() = default;

CComPtr<IXMLDOMDocument> CXML::GetDocument() const {
    CComPtr<IXMLDOMDocument> document;
    check(require(node_.p)->get_ownerDocument(&document));
    return document;
}

CComPtr<IXMLDOMNode> CXML::GetCurrentNode() const {
    if (path_.empty())
        return node_;
    CComPtr<IXMLDOMNode> found;
    const CComBSTR expression{std::string_view(path_)};
    // No match is S_FALSE, which check lets through: the caller gets an empty pointer, and
    // ForEachNode then throws E_POINTER.
    check(require(node_.p)->selectSingleNode(expression, &found));
    return found;
}

bool CXML::Exists() const {
    if (!node_)
        return false;
    if (path_.empty())
        return true;
    CComPtr<IXMLDOMNode> found;
    const CComBSTR expression{std::string_view(path_)};
    return node_->selectSingleNode(expression, &found) == S_OK && found;
}

bool CXML::ForEachNode(const std::string& xpath, NodeCallback callback, void* context) const {
    const CComPtr<IXMLDOMNode> current = GetCurrentNode();
    CComPtr<IXMLDOMNodeList> selection;
    const CComBSTR expression{std::string_view(xpath)};
    check(require(current.p)->selectNodes(expression, &selection));
    bool allReturned = true;
    while (true) {
        CComPtr<IXMLDOMNode> node;
        check(require(selection.p)->nextNode(&node));
        if (!node)
            break;
        try {
            callback(node, context);
        } catch (...) {
            // A throwing callback does not end the loop; the remaining nodes still get their turn.
            allReturned = false;
        }
    }
    return allReturned;
}

} // namespace QVR
