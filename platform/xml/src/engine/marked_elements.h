// The elements of a document that carry a non-empty attribute "GUID", with their ancestors, noted where the
// tree is made: a walk that looks only for such elements (xml/element_walk.h) passes over the subtrees of the
// others. A note holds for the tree it was made on as long as that has not changed since: the document's
// change count (ChildIndex::changes) tells.
#pragma once

#include <cstdint>
#include <unordered_set>

#include <libxml/tree.h>

namespace tessaly::xml::detail {

class MarkedElements {
public:
    // Whether an attribute of that local name marks its element.
    static bool marks(const xmlChar* name) noexcept {
        return name && name[0] == 'G' && name[1] == 'U' && name[2] == 'I' && name[3] == 'D' && !name[4];
    }

    // Notes element, linked in its place, and every ancestor of it.
    void note(xmlNodePtr element);
    // Whether node is a noted element or an ancestor of one; an address that was noted and freed may answer
    // true for a node made there later, which only costs that node a look.
    bool holds(xmlNodePtr node) const { return nodes_.contains(node); }
    // The marks of copy, a deep copy of the element source with its element children where source has them.
    MarkedElements copied(xmlNodePtr source, xmlNodePtr copy) const;

private:
    std::unordered_set<xmlNodePtr> nodes_;
};

// The note of a document's libxml2 tree, and the document's change count when it was made.
struct MarkNote {
    xmlDocPtr doc = nullptr;
    std::uint64_t changes = 0;
    MarkedElements elements;

    // The noted elements when the note is of doc and nothing changed since (changes is the count now).
    const MarkedElements* current(xmlDocPtr now, std::uint64_t changesNow) const noexcept {
        return doc && doc == now && changes == changesNow ? &elements : nullptr;
    }
};

} // namespace tessaly::xml::detail
