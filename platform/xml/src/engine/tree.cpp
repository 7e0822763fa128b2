/*
 * Reads names and attribute values of libxml2 trees and changes their structure link by link. A
 * node moves by detach, then adopt if its new place is in another document, then linkChild or
 * linkAttribute. For the engine's own documents each link change is reported to the index and
 * marks in DocState: the removal of a child before its links are cut, an insertion or an attribute
 * change afterwards. Namespaces that lose their declaring element are replaced by ones the
 * document owns, so a detached subtree does not point into its former ancestors.
 */
#include "tree.h"

#include <vector>

#include "state.h"

namespace tessaly::xml::detail {

std::string qualifiedName(xmlNodePtr node) {
    std::string name;
    if (node->ns && node->ns->prefix) {
        name.append(reinterpret_cast<const char*>(node->ns->prefix)).push_back(':');
    }
    if (node->name) {
        name.append(reinterpret_cast<const char*>(node->name));
    }
    return name;
}

namespace {

// Whether the NUL-terminated text begins with part; rest then points after it.
bool startsWith(const xmlChar* text, std::string_view part, const xmlChar*& rest) {
    for (const char c : part) {
        // The test for the terminator matters when part itself holds a NUL: the two would match
        // and the next step would read past the end of text.
        if (*text != static_cast<xmlChar>(c) || !*text) {
            return false;
        }
        ++text;
    }
    rest = text;
    return true;
}

} // namespace

// Compares in place, in two halves around the first colon. For prefix "a" and name "a:b", "a" must
// use up the whole prefix and "b" the whole local name. A node without a prefix is compared with
// all of name, colon included, and a node without a name matches only what is left empty.
bool hasQualifiedName(xmlNodePtr node, std::string_view name) {
    const xmlChar* rest = nullptr;
    if (node->ns && node->ns->prefix) {
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos || !startsWith(node->ns->prefix, name.substr(0, colon), rest) ||
            *rest) {
            return false;
        }
        name.remove_prefix(colon + 1);
    }
    return node->name ? startsWith(node->name, name, rest) && !*rest : name.empty();
}

xmlAttrPtr findAttribute(xmlNodePtr element, std::string_view name) {
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (hasQualifiedName(reinterpret_cast<xmlNodePtr>(a), name)) {
            return a;
        }
    }
    return nullptr;
}

// The view points into the tree or into spill, so it holds only until the attribute's text or
// spill changes. spill is written only when the value has to be assembled.
std::string_view attributeText(xmlAttrPtr attribute, std::string& spill) {
    xmlNodePtr text = attribute->children;
    if (!text) {
        return {};
    }
    if (!text->next && text->type == XML_TEXT_NODE) {
        return text->content ? reinterpret_cast<const char*>(text->content) : "";
    }
    xmlChar* content = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
    spill = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return spill;
}

namespace {

// Visits root, its attributes and descendants with an explicit stack, so deep trees do not use up
// the call stack. A parent comes before its children, but siblings come last to first; moveHandles
// has a walk of its own because it needs document order.
template <typename Visit>
void forEachInSubtree(xmlNodePtr root, Visit visit) {
    std::vector<xmlNodePtr> pending{root};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        visit(n);
        // What hangs below an entity reference belongs to the entity's declaration, not to this
        // subtree.
        if (n->type == XML_ENTITY_REF_NODE) {
            continue;
        }
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                pending.push_back(reinterpret_cast<xmlNodePtr>(a));
            }
        }
        for (xmlNodePtr c = n->children; c; c = c->next) {
            pending.push_back(c);
        }
    }
}

// Compares pointers, not names: the question is whether the declaration object lives in this tree,
// and an equal one elsewhere does not count. An attribute starts at its element, since
// declarations hang on elements only.
bool declaredWithin(xmlNodePtr node, xmlNsPtr ns) {
    for (xmlNodePtr e = node->type == XML_ATTRIBUTE_NODE ? node->parent : node; e; e = e->parent) {
        if (e->type != XML_ELEMENT_NODE) {
            continue;
        }
        for (xmlNsPtr d = e->nsDef; d; d = d->next) {
            if (d == ns) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Searches the document's own list for the same URI and prefix and appends a new entry only if
// there is none, so repeated detaching does not lengthen it. The entries live as long as the
// document.
xmlNsPtr documentNamespace(xmlDocPtr doc, const xmlChar* href, const xmlChar* prefix) {
    // libxml2 takes the first of the document's own namespaces for the xml prefix's: it is made first.
    if (!doc->oldNs && !xmlSearchNs(doc, reinterpret_cast<xmlNodePtr>(doc), BAD_CAST "xml")) {
        throw std::bad_alloc();
    }
    xmlNsPtr last = nullptr;
    for (xmlNsPtr ns = doc->oldNs; ns; ns = ns->next) {
        if (xmlStrEqual(ns->href, href) && xmlStrEqual(ns->prefix, prefix)) {
            return ns;
        }
        last = ns;
    }
    xmlNsPtr created = xmlNewNs(nullptr, href, prefix);
    if (!created) {
        throw std::bad_alloc();
    }
    // Appended at the end, so that the entry for the xml prefix stays first.
    if (last) {
        last->next = created;
    } else {
        doc->oldNs = created;
    }
    return created;
}

namespace {

// The state of the engine's own document that holds node, which the changes of its tree are reported to; null
// for other documents (copies, a parse's).
DocState* reportedTo(xmlNodePtr node) {
    return node && node->doc && node->doc->_private ? &stateOf(node) : nullptr;
}

} // namespace

// Accepts the attribute or a child of it. An attribute that is on no element is passed over, as
// there is no element to report.
void attributeValueChanged(xmlNodePtr node) {
    xmlNodePtr attribute = node->type == XML_ATTRIBUTE_NODE ? node : node->parent;
    if (attribute && attribute->type == XML_ATTRIBUTE_NODE && attribute->parent) {
        if (DocState* ds = reportedTo(attribute)) {
            const auto a = reinterpret_cast<xmlAttrPtr>(attribute);
            ds->index.attributeChanged(attribute->parent, a);
            ds->marks.attributeChanged(attribute->parent, a);
        }
    }
}

// The order matters: report, unlink, replace the namespaces, and only then let the old tree go. A
// node without a parent is left as it is.
void detach(xmlNodePtr node) {
    xmlNodePtr oldParent = node->parent;
    if (!oldParent) {
        return;
    }
    DocState* ds = reportedTo(node);
    if (ds && node->type != XML_ATTRIBUTE_NODE) {
        ds->index.unlinking(node);
        ds->marks.unlinking(node);
    }
    xmlUnlinkNode(node);
    if (ds && node->type == XML_ATTRIBUTE_NODE) {
        // The unlinked attribute no longer knows its element, so attributeValueChanged would pass
        // over it; the old parent is given here directly.
        ds->index.attributeChanged(oldParent, reinterpret_cast<xmlAttrPtr>(node));
    } else if (ds && oldParent->type == XML_ATTRIBUTE_NODE) {
        attributeValueChanged(oldParent);
    }
    // References to declarations of former ancestors would dangle once those are freed.
    forEachInSubtree(node, [&](xmlNodePtr n) {
        if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns &&
            !declaredWithin(n, n->ns)) {
            // A child that uses a prefix declared on its former parent now points to an equal
            // namespace owned by the document.
            n->ns = documentNamespace(node->doc, n->ns->href, n->ns->prefix);
        }
    });
    // Only an element can carry declarations; a detached attribute keeps the document's namespace.
    if (node->type == XML_ELEMENT_NODE) {
        declareNamespaces(node);
    }
    // Last, because this may free the old tree, whose declarations the subtree referred to until
    // the loop above.
    collect(oldParent);
}

// Nothing moves when both sides share one libxml2 document. Otherwise the nodes change document
// first, then their handles change owner, and the counts in held follow by the number that really
// moved.
bool adopt(xmlNodePtr node, DocState& dst) {
    xmlDocPtr source = node->doc;
    if (source == dst.doc) {
        return false;
    }
    DocState& from = stateOf(node);
    // Read while node still belongs to source. The count limits the walk in moveHandles: with no
    // handles held there it visits no node at all.
    const long* held = from.held.find(source);
    const long handles = held ? *held : 0;
    if (xmlDOMWrapAdoptNode(nullptr, source, node, dst.doc, nullptr, 0) != 0) {
        throw std::bad_alloc();
    }
    const long moved = moveHandles(node, dst, handles);
    dst.held[dst.doc] += moved;
    forgetHeld(from, source, moved);
    return true;
}

void declareNamespaces(xmlNodePtr element) {
    // Declarations borrowed from the document itself become declarations on the element.
    if (xmlReconciliateNs(element->doc, element) < 0) {
        throw std::bad_alloc();
    }
}

// Sets the links by hand because xmlAddChild may merge a text node into its neighbour and free it,
// though a handle may point at it. The child's document is not changed here, so a node from
// another document must be adopted first.
void linkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
    child->parent = parent;
    child->next = before;
    // With before null the child goes behind the present last one; in an empty parent prev stays
    // null and the child becomes both first and last.
    child->prev = before ? before->prev : parent->last;
    if (child->prev) {
        child->prev->next = child;
    } else {
        parent->children = child;
    }
    if (before) {
        before->prev = child;
    } else {
        parent->last = child;
    }
    // Reported once all links are set. Text put below an attribute counts as a change of its
    // value, not as a new child.
    if (DocState* ds = reportedTo(parent)) {
        if (parent->type == XML_ATTRIBUTE_NODE) {
            attributeValueChanged(parent);
        } else {
            ds->index.linked(child);
            ds->marks.linked(child);
        }
    }
}

// An element has no pointer to its last attribute, so appending walks the list. Whether another
// attribute has the same name is not looked at here.
void linkAttribute(xmlNodePtr element, xmlAttrPtr attribute, xmlAttrPtr before) {
    attribute->parent = element;
    attribute->next = before;
    xmlAttrPtr prev = nullptr;
    if (before) {
        prev = before->prev;
    } else {
        for (xmlAttrPtr a = element->properties; a; a = a->next) {
            prev = a;
        }
    }
    attribute->prev = prev;
    if (prev) {
        prev->next = attribute;
    } else {
        element->properties = attribute;
    }
    if (before) {
        before->prev = attribute;
    }
    attributeValueChanged(reinterpret_cast<xmlNodePtr>(attribute));
}

void replaceChildrenWithText(xmlNodePtr node, const std::string& text) {
    // detach moves the next child to the front, so the first is read anew each time. Children are
    // detached and collected singly, not freed outright, because handles may hold them.
    while (xmlNodePtr child = node->children) {
        detach(child);
        collect(child);
    }
    if (text.empty()) {
        return;
    }
    // The text is taken literally: "&amp;" stays five characters and makes no entity reference.
    xmlNodePtr t = xmlNewDocTextLen(node->doc, BAD_CAST text.data(), static_cast<int>(text.size()));
    if (!t) {
        throw std::bad_alloc();
    }
    linkChild(node, t, nullptr);
}

void clearPrivate(xmlNodePtr root) {
    forEachInSubtree(root, [](xmlNodePtr n) { n->_private = nullptr; });
}

// Walks in document order and stops as soon as expected handles have moved, which spares the rest
// of a large tree.
long moveHandles(xmlNodePtr root, DocState& dst, long expected) {
    const auto owner = dst.shared_from_this();
    long moved = 0;
    std::vector<xmlNodePtr> pending;
    if (root->type == XML_DOCUMENT_NODE) {
        for (xmlNodePtr c = root->last; c; c = c->prev) {
            pending.push_back(c);
        }
    } else {
        pending.push_back(root);
    }
    while (!pending.empty() && moved < expected) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        if (n->_private) {
            moveOwner(*static_cast<NodeState*>(n->_private), owner);
            ++moved;
        }
        if (n->type == XML_ENTITY_REF_NODE) {
            continue;
        }
        // The stack reverses the order, so children go on it last to first, and attributes after
        // them to come off earlier. An element with attributes x and y and child c is visited as
        // element, x, y, c.
        for (xmlNodePtr c = n->last; c; c = c->prev) {
            pending.push_back(c);
        }
        if (n->type == XML_ELEMENT_NODE) {
            xmlAttrPtr last = n->properties;
            while (last && last->next) {
                last = last->next;
            }
            for (xmlAttrPtr a = last; a; a = a->prev) {
                pending.push_back(reinterpret_cast<xmlNodePtr>(a));
            }
        }
    }
    return moved;
}

// The new document has no DocState, so linkChild reports nothing while the copies are linked. If a
// copy fails, the DocPtr frees those already linked.
DocPtr copyAsDocument(xmlNodePtr node) {
    DocPtr copy(xmlNewDoc(BAD_CAST "1.0"));
    if (!copy) {
        throw std::bad_alloc();
    }
    xmlNodePtr docNode = reinterpret_cast<xmlNodePtr>(copy.get());
    const auto add = [&](xmlNodePtr original) {
        xmlNodePtr c = xmlDocCopyNode(original, copy.get(), 1);
        if (!c) {
            throw std::bad_alloc();
        }
        linkChild(docNode, c, nullptr); // a copy carries no handles
    };
    if (node->type == XML_DOCUMENT_NODE) {
        for (xmlNodePtr c = node->children; c; c = c->next) {
            // An XML declaration can stand in the tree as a processing instruction named "xml".
            if (c->type != XML_DTD_NODE &&
                !(c->type == XML_PI_NODE && xmlStrEqual(c->name, BAD_CAST "xml"))) {
                add(c);
            }
        }
    } else {
        add(node);
    }
    return copy;
}

} // namespace tessaly::xml::detail
