// A node of a DOM document: a counted handle that keeps the node (and, for a removed node, its subtree)
// alive.
//
// Every operation locks the document that owns the node, so one document may be used from several threads.
// Text is UTF-8 throughout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "xml/node_type.h"

namespace tessaly::xml {

class Document;
class NodeList;

namespace detail {
struct NodeState;
struct Access;
} // namespace detail

class Node {
public:
    Node() noexcept = default;
    Node(const Node& other) noexcept;
    Node(Node&& other) noexcept;
    Node& operator=(Node other) noexcept;
    ~Node();

    explicit operator bool() const noexcept { return state_ != nullptr; }
    // One handle state per node: equal handles are the same node.
    friend bool operator==(const Node& a, const Node& b) noexcept { return a.state_ == b.state_; }

    NodeType type() const;
    std::string name() const;     // nodeName: the qualified name, or "#text", "#document", ...
    std::string baseName() const; // the local part of the name
    std::string prefix() const;   // the prefix as written, empty when none
    std::string namespaceUri() const;
    std::optional<std::string> value() const; // nodeValue; none for elements, documents and fragments
    void setValue(std::string_view value) const;

    // The text of the node and its descendants; for elements and documents without leading and trailing
    // white space.
    std::string text() const;
    // Replaces the content by one text node (by nothing for empty text).
    void setText(std::string_view text) const;
    // The node as XML text; for a document its children in order, the declaration first.
    std::string xml() const;

    Node parent() const;
    Node firstChild() const;
    Node lastChild() const;
    Node previousSibling() const;
    Node nextSibling() const;
    // This handle moves on to the next sibling (null after the last) under one lock, the step and the
    // release of the node it leaves together: a walk's step without a second handle made and dropped. Like an
    // assignment, it changes this handle object, which no other thread may use meanwhile.
    void toNextSibling();
    Node ownerDocument() const; // the document node; null for a document
    bool hasChildNodes() const;
    std::size_t childCount() const;
    Node childAt(std::size_t index) const; // null when out of range

    // Tree changes. A node of another document is moved into this one; a document fragment gives its
    // children. Each answers the node that was inserted or removed.
    Node appendChild(const Node& child) const;
    Node insertBefore(const Node& child, const Node& reference) const; // a null reference appends
    Node removeChild(const Node& child) const;
    Node replaceChild(const Node& child, const Node& old) const;
    Node cloneNode(bool deep) const;

    // Attributes of an element, by qualified name as written, in document order.
    std::optional<std::string> getAttribute(std::string_view name) const;
    void setAttribute(std::string_view name, std::string_view value) const;
    void removeAttribute(std::string_view name) const;
    std::size_t attributeCount() const;
    Node attributeAt(std::size_t index) const;
    Node attributeNode(std::string_view name) const;
    // Puts an attribute node in place of the one of the same name (keeping its position); answers the one
    // replaced, or null.
    Node setAttributeNode(const Node& attribute) const;
    Node removeAttributeNode(std::string_view name) const;
    Node ownerElement() const; // of an attribute

    // Selection in the document's selection language; an invalid expression throws.
    Node selectSingleNode(std::string_view expression) const;
    NodeList selectNodes(std::string_view expression) const;

    // XSLT 1.0 with this node as source.
    std::string transformNode(const Node& stylesheet) const;
    std::string transformNodeToBytes(const Node& stylesheet) const; // in the output's own encoding
    void transformNodeToDocument(const Node& stylesheet, Document& output) const;

private:
    friend struct detail::Access;
    explicit Node(detail::NodeState* adopted) noexcept : state_(adopted) {}
    detail::NodeState* state_ = nullptr;
};

} // namespace tessaly::xml
