// The nodes a selection found, in document order; removing them from the tree keeps them in the list.
#pragma once

#include <cstddef>
#include <vector>

#include "xml/node.h"

namespace tessaly::xml {

class NodeList {
public:
    NodeList() = default;
    explicit NodeList(std::vector<Node> nodes) : nodes_(std::move(nodes)) {}

    std::size_t size() const noexcept { return nodes_.size(); }
    bool empty() const noexcept { return nodes_.empty(); }
    Node at(std::size_t index) const { return index < nodes_.size() ? nodes_[index] : Node(); }
    auto begin() const noexcept { return nodes_.begin(); }
    auto end() const noexcept { return nodes_.end(); }

    // Removes every node of the list from its parent (attributes from their elements).
    void removeAll() const;

private:
    std::vector<Node> nodes_;
};

} // namespace tessaly::xml
