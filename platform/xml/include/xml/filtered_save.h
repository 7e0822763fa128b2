// The saved text of an element's document, or of a copy of it, filtered, written from the element's nodes
// themselves.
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

// Which document's saved bytes a filtered save writes.
enum class Saved {
    Copy,  // those of a new document that loadCopy(element) made (dropping white space alone)
    Nodes, // those of a document whose element is element as it is
};

// Hands write, in pieces, the bytes Document::save gives for that document after the elements filter answers
// Empty lost their children and those it answers Not were taken out; without a copy, the element's document
// locked meanwhile. The filter sees the elements in document order, each before its children (for a Copy,
// with the children a parse of their text would leave). False, with nothing written, for a subtree that uses
// namespaces, and for a Copy where loadCopy would not copy from the nodes (for Nodes: entity references and
// CDATA sections the library's writer splits): the caller then makes the copy or saves the document.
bool saveFiltered(const Node& element, Saved saved, const std::function<Kept(const ElementView&)>& filter,
                  const std::function<void(std::string_view)>& write);

} // namespace tessaly::xml
