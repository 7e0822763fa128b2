/*
 * Detaches each listed node under that node's own lock; the list stays unchanged.
 */
#include "xml/node_list.h"

#include "state.h"
#include "tree.h"

namespace tessaly::xml {

void NodeList::removeAll() const {
    for (const Node& n : nodes_) {
        detail::Locked lock(n);
        detail::detach(detail::raw(n));
    }
}

} // namespace tessaly::xml
