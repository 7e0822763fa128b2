// A walk over the elements of a subtree on the engine's own nodes, the document locked once for the whole
// walk: no node handle and no lock per step. What a walk looks at is read straight from the tree.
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

// The element the walk is at, valid only inside the call that is given it.
class WalkedElement {
public:
    std::size_t depth() const noexcept { return depth_; } // 0 for the walk's root
    std::string_view name() const;                        // the qualified name
    // The attribute's value by qualified name; none when the element has no such attribute.
    std::optional<std::string_view> attribute(std::string_view name) const;
    // Whether a text node or a CDATA section is among the children.
    bool hasTextChild() const;
    // A handle on the element.
    Node node() const;

    // Removes the element's children; the walk does not descend.
    void clearContent() const;
    // Takes the element out of its parent with its subtree; the walk does not descend.
    void remove() const;
    // Runs work with the document unlocked, for calls that may reach other threads; work may change the
    // document (the walk then goes on with the children the element has afterwards).
    void unlocked(const std::function<void()>& work) const;

    WalkedElement(_xmlNode* node, std::size_t depth, detail::Walk& walk) noexcept
        : node_(node), depth_(depth), walk_(walk) {}

private:
    _xmlNode* node_;
    std::size_t depth_;
    detail::Walk& walk_;
    mutable std::string name_;  // a name with a prefix
    mutable std::string value_; // an attribute's value that is not one text node
};

// Visits root (when it is an element) and the elements below it, each before its children; the children of
// an element in document order or, with an order, in ascending order of it (document order among equals).
// Children are taken when the walk descends. An exception from visit or order ends the walk and reaches the
// caller. visit changes the document only through the element it is given.
void walkElements(const Node& root, const std::function<WalkStep(WalkedElement&)>& visit,
                  const std::function<long(const WalkedElement&)>& order = {});

} // namespace tessaly::xml
