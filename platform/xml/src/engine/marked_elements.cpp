/*
 * Keeps the set of marked elements together with all their ancestors, so that a walk can skip a
 * subtree whose top is not in the set. The set is filled by walking a subtree or by carrying the
 * marks of a source over to its copy, and later changes of the tree add to it. The notes count
 * only for the document they were made for, and a failed allocation drops them altogether.
 */
#include "marked_elements.h"

#include <new>
#include <utility>
#include <vector>

namespace tessaly::xml::detail {

void MarkedElements::note(xmlNodePtr element) {
    // Up to the top every time: an ancestor may be here without its own ancestors, noted before it moved, or
    // at the address of a freed node.
    for (xmlNodePtr n = element; n; n = n->parent) {
        nodes_.insert(n);
    }
}

namespace {

bool carriesMark(xmlNodePtr element) {
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (MarkedElements::marksItsElement(a)) {
            return true;
        }
    }
    return false;
}

xmlNodePtr elementFrom(xmlNodePtr node) {
    while (node && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return node;
}

} // namespace

void MarkedElements::noteWithin(xmlNodePtr node) {
    std::vector<xmlNodePtr> pending{node};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        if (carriesMark(n)) {
            note(n);
        }
        for (xmlNodePtr c = elementFrom(n->children); c; c = elementFrom(c->next)) {
            pending.push_back(c);
        }
    }
}

// Walks source and copy in step, pairing their element children by position.
MarkedElements MarkedElements::copied(xmlNodePtr source, xmlNodePtr copy) const {
    MarkedElements marks;
    std::vector<std::pair<xmlNodePtr, xmlNodePtr>> pending{{source, copy}};
    while (!pending.empty()) {
        const auto [s, c] = pending.back();
        pending.pop_back();
        // An element not in the set has no marked one below it, so its whole subtree is passed
        // over.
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

void MarkNote::replaced(xmlDocPtr doc, std::optional<MarkedElements> elements) noexcept {
    // Counted for take as well, which ends here: a walk under way must notice that its tree has
    // gone.
    ++moves_;
    doc_ = elements ? doc : nullptr;
    elements_ = elements ? std::move(*elements) : MarkedElements();
}

std::optional<MarkedElements> MarkNote::take(xmlDocPtr doc) noexcept {
    std::optional<MarkedElements> taken;
    if (current(doc)) {
        taken = std::move(elements_);
    }
    replaced(nullptr, std::nullopt);
    return taken;
}

bool inTree(xmlNodePtr node, xmlDocPtr doc) noexcept {
    while (node->parent) {
        node = node->parent;
    }
    // The topmost node of a linked tree is the document itself; a detached subtree ends at some
    // other node.
    return node == reinterpret_cast<xmlNodePtr>(doc);
}

template <class Note>
void MarkNote::noting(Note note) noexcept {
    try {
        note();
    } catch (const std::bad_alloc&) {
        // A set that is only partly filled would make walks miss elements, so current answers null
        // from here on.
        doc_ = nullptr;
        elements_ = MarkedElements();
    }
}

void MarkNote::linked(xmlNodePtr child) noexcept {
    // A subtree linked outside the tree is noted when it comes into it.
    if (doc_ && child->doc == doc_ && child->type == XML_ELEMENT_NODE && inTree(child, doc_)) {
        noting([&] { elements_.noteWithin(child); });
    }
}

void MarkNote::unlinking(xmlNodePtr child) noexcept {
    if (child->type == XML_ELEMENT_NODE) {
        ++moves_; // it stays noted
    }
}

void MarkNote::attributeChanged(xmlNodePtr element, xmlAttrPtr attribute) noexcept {
    // Only the name is tested, so an emptied value is noted too, at the cost of one needless look.
    if (doc_ && element->doc == doc_ && attribute->parent == element &&
        MarkedElements::marks(attribute->name) && inTree(element, doc_)) {
        noting([&] { elements_.note(element); });
    }
}

} // namespace tessaly::xml::detail
