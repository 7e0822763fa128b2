#include "marked_elements.h"

namespace tessaly::xml::detail {

void MarkedElements::note(xmlNodePtr element) {
    // Up to the top every time: an ancestor's address may already be here from a freed node.
    for (xmlNodePtr n = element; n; n = n->parent) {
        nodes_.insert(n);
    }
}

} // namespace tessaly::xml::detail
