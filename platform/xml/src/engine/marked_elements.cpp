#include "marked_elements.h"

#include <utility>
#include <vector>

namespace tessaly::xml::detail {

void MarkedElements::note(xmlNodePtr element) {
    // Up to the top every time: an ancestor's address may already be here from a freed node.
    for (xmlNodePtr n = element; n; n = n->parent) {
        nodes_.insert(n);
    }
}

namespace {

xmlNodePtr elementFrom(xmlNodePtr node) {
    while (node && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return node;
}

} // namespace

MarkedElements MarkedElements::copied(xmlNodePtr source, xmlNodePtr copy) const {
    MarkedElements marks;
    std::vector<std::pair<xmlNodePtr, xmlNodePtr>> pending{{source, copy}};
    while (!pending.empty()) {
        const auto [s, c] = pending.back();
        pending.pop_back();
        if (!holds(s)) {
            continue;
        }
        marks.note(c);
        xmlNodePtr sc = elementFrom(s->children);
        xmlNodePtr cc = elementFrom(c->children);
        for (; sc && cc; sc = elementFrom(sc->next), cc = elementFrom(cc->next)) {
            pending.emplace_back(sc, cc);
        }
    }
    return marks;
}

} // namespace tessaly::xml::detail
