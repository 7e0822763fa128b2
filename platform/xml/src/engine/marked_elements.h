// The elements of a document that carry a non-empty attribute "GUID", with their ancestors: a walk that looks
// only for such elements (xml/element_walk.h) passes over the subtrees of the others. Noted where the tree is
// made (the parse, the copy) and kept up to date by the changes of the tree (tree.h reports them): whatever
// they bring into the tree is noted; what leaves it stays noted, which only costs a walk a look.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

#include <libxml/tree.h>

namespace tessaly::xml::detail {

class MarkedElements {
public:
    // Whether an attribute of that local name marks its element.
    static bool marks(const xmlChar* name) noexcept {
        return name && name[0] == 'G' && name[1] == 'U' && name[2] == 'I' && name[3] == 'D' && !name[4];
    }

    // Whether the attribute marks its element: a mark with a value that is not empty.
    static bool marksItsElement(xmlAttrPtr attribute) noexcept {
        const xmlNode* value = attribute->children;
        return marks(attribute->name) && value &&
               (value->next || value->type != XML_TEXT_NODE || (value->content && value->content[0]));
    }

    // Notes element, linked in its place, and every ancestor of it.
    void note(xmlNodePtr element);
    // Notes the elements of the subtree of element (itself included) that carry a non-empty mark.
    void noteWithin(xmlNodePtr element);
    // Whether node is a noted element or an ancestor of one; an address that was noted and freed may answer
    // true for a node made there later, which only costs that node a look.
    bool holds(xmlNodePtr node) const { return nodes_.contains(node); }
    // The marks of copy, a deep copy of the element source with its element children where source has them.
    MarkedElements copied(xmlNodePtr source, xmlNodePtr copy) const;

private:
    std::unordered_set<xmlNodePtr> nodes_;
};

// Whether node is in the tree of doc (not in a subtree out of it).
bool inTree(xmlNodePtr node, xmlDocPtr doc) noexcept;

// The marks of a document's libxml2 tree, trusted while they are of the tree that is doc.
class MarkNote {
public:
    const MarkedElements* current(xmlDocPtr now) const noexcept {
        return doc_ && doc_ == now ? &elements_ : nullptr;
    }
    // How often the tree was replaced or an element left its parent: a walk under way that sees this move can
    // no longer tell that what it has still to visit is in the tree.
    std::uint64_t moves() const noexcept { return moves_; }

    // The tree is now doc's, with its marks where they are known.
    void replaced(xmlDocPtr doc, std::optional<MarkedElements> elements) noexcept;
    // The marks of doc's tree, which leaves; none when they are not known.
    std::optional<MarkedElements> take(xmlDocPtr doc) noexcept;

    // Changes of the tree: child was linked to its parent, or is about to leave it; the element's attribute
    // came or took another value (or went: the element is then left noted). What lands in doc's tree is
    // noted; a note that cannot be made leaves the marks untrusted.
    void linked(xmlNodePtr child) noexcept;
    void unlinking(xmlNodePtr child) noexcept;
    void attributeChanged(xmlNodePtr element, xmlAttrPtr attribute) noexcept;

private:
    template <class Note>
    void noting(Note note) noexcept;

    xmlDocPtr doc_ = nullptr; // null: not trusted
    MarkedElements elements_;
    std::uint64_t moves_ = 0;
};

} // namespace tessaly::xml::detail
