// The saved text of an element's document copy, filtered, written from the element's nodes themselves.
#pragma once

#include <functional>
#include <string_view>

#include "xml/element_walk.h"
#include "xml/node.h"

namespace tessaly::xml {

// What a filter makes of an element in a filtered save.
enum class Kept {
    Whole,
    Empty, // written without its children
    Not,   // left out with its subtree
};

// Hands write, in pieces, the bytes Document::save gives for a document that loadCopy(element) made (with
// keepWhiteSpace as its preserveWhiteSpace), after the elements filter answers Empty lost their children
// and those it answers Not were taken out; without a copy, the element's document locked meanwhile. The
// filter sees the elements in document order, each before its children, with the children a parse of their
// text would leave. False, with nothing written, where loadCopy would not copy the element from its nodes
// and where namespaces are used: the caller then makes the copy.
bool saveFiltered(const Node& element, bool keepWhiteSpace,
                  const std::function<Kept(const ElementView&)>& filter,
                  const std::function<void(std::string_view)>& write);

} // namespace tessaly::xml
