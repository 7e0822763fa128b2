// A walk over the elements of a subtree on the engine's own nodes, the document locked once for the whole
// walk (but while work handed to WalkedElement::unlocked runs): no node handle and no lock per step. What a
// walk looks at is read straight from the tree.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xml/node.h"

struct _xmlNode;

namespace tessaly::xml {

namespace detail {
class Walk;
} // namespace detail

enum class WalkStep {
    Children,     // go on with the element's children
    SkipChildren, // go on after the element's subtree
    Stop,         // end the walk
};

// An element seen on the engine's nodes, valid only inside the call that is given it.
class ElementView {
public:
    // whiteSpace: -1 the children as they are; 0 or 1 the children as a parse of the element's text leaves
    // them, text of white space alone then being dropped (0) or kept (1).
    ElementView(_xmlNode* node, std::size_t depth, int whiteSpace = -1) noexcept
        : node_(node), depth_(depth), whiteSpace_(whiteSpace) {}
    std::size_t depth() const noexcept { return depth_; } // 0 for the root of a walk
    std::string_view name() const;                        // the qualified name
    // The attribute's value by qualified name; none when the element has no such attribute.
    std::optional<std::string_view> attribute(std::string_view name) const;
    // Whether a text node or a CDATA section is among the children (with whiteSpace 0 or 1: one the parse
    // keeps).
    bool hasTextChild() const;

protected:
    _xmlNode* node_;

private:
    std::size_t depth_;
    int whiteSpace_;
    mutable std::string name_;  // a name with a prefix
    mutable std::string value_; // an attribute's value that is not one text node
};

// The element a walk is at.
class WalkedElement : public ElementView {
public:
    WalkedElement(_xmlNode* node, std::size_t depth, detail::Walk& walk) noexcept
        : ElementView(node, depth), walk_(walk) {}

    // A handle on the element.
    Node node() const;
    // Removes the element's children; the walk does not descend.
    void clearContent() const;
    // Takes the element out of its parent with its subtree; the walk does not descend.
    void remove() const;
    // Runs work with the document unlocked, for calls that may reach other threads; work may change the
    // document (the walk then goes on with the children the element has afterwards).
    void unlocked(const std::function<void()>& work) const;

private:
    detail::Walk& walk_;
};

// Which elements visit is to be shown.
enum class Visits {
    Every,
    // Those that carry a non-empty attribute "GUID", with the ancestors of each and their children: visit
    // answers Children for an element without it and changes nothing. A walk from inside a document's tree
    // passes over the other elements and their subtrees, through the changes the tree goes through before and
    // during the walk; from a node outside it, or once the tree was replaced, it shows visit every element.
    Marked,
};

// Visits root (when it is an element) and the elements below it, each before its children; the children of
// an element in document order or, with an order, in ascending order of it (document order among equals).
// Children are taken when the walk descends. An exception from visit or order ends the walk and reaches the
// caller. visit changes the document only through the element it is given.
void walkElements(const Node& root, const std::function<WalkStep(WalkedElement&)>& visit,
                  const std::function<long(const ElementView&)>& order = {}, Visits visits = Visits::Every);

} // namespace tessaly::xml
