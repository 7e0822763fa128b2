/*
 * Decides whether a tree can be copied directly instead of being written out and parsed again, and
 * makes that copy. copiesAsParsed walks the nodes for what each holds, then walks the elements for
 * namespaces if the first walk met some; the first mismatch ends the check with false. What is
 * learned gathers in a CopyFindings, which parsedCopy relies on without checking again. So call
 * copiesAsParsed first, with fresh findings, and go on only when it returns true and the tree has
 * not changed since.
 */
#include "parsed_copy.h"

#include <libxml/parserInternals.h>

#include <string_view>
#include <utility>
#include <vector>

#include "text_nodes.h"
#include "tree.h"

namespace tessaly::xml::detail {

namespace {

// Null gives an empty view, so a missing URI or content compares equal to an empty one.
std::string_view viewOf(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// What one pass over a NUL-terminated text finds.
struct Scanned {
    bool xml = true;   // well-formed UTF-8 of XML characters only: #x9 | #xA | #xD | [#x20-#xD7FF] |
                       // [#xE000-#xFFFD] | [#x10000-#x10FFFF]
    bool blank = true; // white space alone, or nothing
};

Scanned scan(const xmlChar* text) {
    Scanned found;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : BAD_CAST "");
    for (;;) {
        const unsigned char c = *p;
        if (c == 0) {
            return found;
        }
        if (c < 0x80) {
            const bool space = c == ' ' || c == 0x9 || c == 0xA || c == 0xD;
            if (c < 0x20 && !space) {
                found.xml = false;
                return found;
            }
            found.blank = found.blank && space;
            ++p;
            continue;
        }
        found.blank = false;
        std::size_t length = 0;
        char32_t value = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, value = c & 0x07;
        } else {
            found.xml = false;
            return found;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) { // a NUL ends the text here too
                found.xml = false;
                return found;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (p[i] & 0x3F);
        }
        // Indexed by sequence length, the least value that needs that many bytes. C0 80 decodes to
        // 0, below 0x80, and is refused as overlong.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || (value >= 0xD800 && value < 0xE000) || value == 0xFFFE ||
            value == 0xFFFF || value > 0x10FFFF) {
            found.xml = false;
            return found;
        }
        p += length;
    }
}

bool xmlCharacters(const xmlChar* text) {
    return scan(text).xml;
}

bool hasColon(const xmlChar* name) {
    for (; name && *name; ++name) {
        if (*name == ':') {
            return true;
        }
    }
    return false;
}

bool reservedPrefix(const xmlChar* prefix) {
    return xmlStrEqual(prefix, BAD_CAST "xml") || xmlStrEqual(prefix, BAD_CAST "xmlns");
}

// The namespace URI a parse of the text binds the prefix (null: none) to at element e, looking no further
// up than top: empty for no namespace.
std::string_view boundUri(xmlNodePtr e, xmlNodePtr top, const xmlChar* prefix) {
    // The nearest declaration wins, and a null prefix matches the default one, as xmlStrEqual
    // takes two nulls as equal. Declarations above top are not in the text being judged, so the
    // climb ends there.
    for (xmlNodePtr a = e; a; a = a == top ? nullptr : a->parent) {
        for (xmlNsPtr d = a->nsDef; d; d = d->next) {
            if (xmlStrEqual(d->prefix, prefix)) {
                return viewOf(d->href);
            }
        }
    }
    return {};
}

// The namespace declarations of e are ones a parse accepts: no reserved prefix or URI, no prefix bound to
// the empty URI, no prefix declared twice.
bool acceptedDeclarations(xmlNodePtr e) {
    for (xmlNsPtr d = e->nsDef; d; d = d->next) {
        if ((d->prefix && (reservedPrefix(d->prefix) || viewOf(d->href).empty())) ||
            !xmlCharacters(d->href) || xmlStrEqual(d->href, XML_XML_NAMESPACE) ||
            xmlStrEqual(d->href, BAD_CAST "http://www.w3.org/2000/xmlns/")) {
            return false;
        }
        for (xmlNsPtr other = d->next; other; other = other->next) {
            if (xmlStrEqual(d->prefix, other->prefix)) {
                return false;
            }
        }
    }
    return true;
}

// The element's and its attributes' namespaces are the ones its text binds them to, and no two of its
// attributes end up with the same name.
bool sameNamespaces(xmlNodePtr e, xmlNodePtr top) {
    if (!acceptedDeclarations(e)) {
        return false;
    }
    const std::string_view expected = e->ns ? viewOf(e->ns->href) : std::string_view();
    // An element without a namespace looks up the null prefix too: below a default declaration of
    // u its bare name would be read into u, and u against empty fails.
    if (boundUri(e, top, e->ns ? e->ns->prefix : nullptr) != expected) {
        return false;
    }
    for (xmlAttrPtr a = e->properties; a; a = a->next) {
        if (!a->ns) {
            continue;
        }
        // A default namespace does not apply to attributes, so without a prefix this one would
        // lose its namespace when read back.
        if (!a->ns->prefix) {
            return false;
        }
        if (!xmlStrEqual(a->ns->prefix, BAD_CAST "xml") &&
            boundUri(e, top, a->ns->prefix) != viewOf(a->ns->href)) {
            return false;
        }
        // Different prefixes can share a URI: p:x and q:x, both bound to u, are one name twice,
        // which a parse refuses.
        for (xmlAttrPtr b = a->next; b; b = b->next) {
            if (b->ns && xmlStrEqual(a->name, b->name) && xmlStrEqual(a->ns->href, b->ns->href)) {
                return false;
            }
        }
    }
    return true;
}

bool plainAttribute(xmlAttrPtr a) {
    if (a->ns) {
        return true;
    }
    // A prefix without a namespace, or a namespace declaration written as an attribute, reads differently.
    return !hasColon(a->name) && !xmlStrEqual(a->name, BAD_CAST "xmlns");
}

bool attributeSpelledAsIs(xmlAttrPtr a) {
    if (!plainAttribute(a)) {
        return false;
    }
    for (xmlNodePtr c = a->children; c; c = c->next) {
        if (c->type != XML_TEXT_NODE || !xmlCharacters(c->content)) {
            return false;
        }
    }
    return true;
}

// What a node holds, namespaces aside.
bool nodeSpelledAsIs(xmlNodePtr n, CopyFindings& found) {
    // found is added to even when a later test fails, so its contents count only after a true
    // result.
    switch (n->type) {
    case XML_ELEMENT_NODE:
        if (!n->ns && hasColon(n->name)) {
            return false;
        }
        found.namespaces = found.namespaces || n->ns || n->nsDef;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            found.namespaces = found.namespaces || a->ns;
            if (!attributeSpelledAsIs(a)) {
                return false;
            }
            if (MarkedElements::marksItsElement(a)) {
                found.marked.note(n);
            }
        }
        return true;
    case XML_TEXT_NODE: {
        // libxml2 marks such text by this very pointer, so the name is compared by address, not by
        // content.
        if (n->name == xmlStringTextNoenc) {
            return false; // written without escapes
        }
        const Scanned text = scan(n->content);
        found.untidyText = found.untidyText || text.blank || (n->next && n->next->type == XML_TEXT_NODE);
        return text.xml;
    }
    case XML_CDATA_SECTION_NODE: {
        const std::string_view text = viewOf(n->content);
        return !text.empty() && text.find("]]>") == std::string_view::npos && xmlCharacters(n->content);
    }
    case XML_COMMENT_NODE: {
        const std::string_view text = viewOf(n->content);
        return text.find("--") == std::string_view::npos && (text.empty() || text.back() != '-') &&
               xmlCharacters(n->content);
    }
    case XML_PI_NODE: {
        const std::string_view target = viewOf(n->name);
        const std::string_view data = viewOf(n->content);
        // Setting bit 0x20 folds ASCII case: 'X' is 0x58 and becomes 0x78, 'x'. This also refuses
        // the declaration that parse keeps as an instruction.
        const bool reserved = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                              (target[2] | 0x20) == 'l';
        // A parser skips the white space between target and data, so any at the start of the data
        // would be lost.
        return !reserved && data.find("?>") == std::string_view::npos &&
               (data.empty() || (data.front() != ' ' && data.front() != '\t' && data.front() != '\r' &&
                                 data.front() != '\n')) &&
               xmlCharacters(n->content);
    }
    default:
        return false;
    }
}

template <class Visit>
bool everyNode(xmlNodePtr root, Visit visit) {
    // An explicit stack keeps deep trees off the call stack. The last child is popped first, so
    // siblings are visited from last to first and visit must not count on document order; a node
    // still comes before its children.
    std::vector<xmlNodePtr> pending{root};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        if (!visit(n)) {
            return false;
        }
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlNodePtr c = n->children; c; c = c->next) {
                pending.push_back(c);
            }
        }
    }
    return true;
}

bool elementCopiesAsParsed(xmlNodePtr element, CopyFindings& found) {
    if (!everyNode(element, [&](xmlNodePtr n) { return nodeSpelledAsIs(n, found); })) {
        return false;
    }
    // With no namespace met, the second walk is spared. With element as top, a prefix declared
    // only above it fails: for p:b inside an element that binds p to u, boundUri finds nothing,
    // and empty is not u.
    return !found.namespaces || everyNode(element, [&](xmlNodePtr n) {
        return n->type != XML_ELEMENT_NODE || sameNamespaces(n, element);
    });
}

} // namespace

bool copiesAsParsed(xmlNodePtr node, CopyFindings& found) {
    if (node->type == XML_ELEMENT_NODE) {
        return elementCopiesAsParsed(node, found);
    }
    if (node->type != XML_DOCUMENT_NODE) {
        return false;
    }
    bool element = false;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        // Each child gets its own findings, merged below once it has passed, so the document's
        // flags sum up all its children.
        CopyFindings own;
        if (c->type == XML_ELEMENT_NODE) {
            element = true;
            if (!elementCopiesAsParsed(c, own)) {
                return false;
            }
            found.marked = std::move(own.marked); // a document has one element
        } else if ((c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) || !nodeSpelledAsIs(c, own)) {
            return false;
        }
        found.untidyText = found.untidyText || own.untidyText;
        found.namespaces = found.namespaces || own.namespaces;
    }
    return element;
}

Parsed parsedCopy(xmlNodePtr node, bool preserveWhiteSpace, const CopyFindings& found) {
    Parsed copy;
    copy.doc = copyAsDocument(node);
    // Without untidy text preserveWhiteSpace makes no difference, and the tidying is spared.
    if (found.untidyText) {
        tidyText(reinterpret_cast<xmlNodePtr>(copy.doc.get()), preserveWhiteSpace);
    }
    // The marks were noted on nodes of the original, so the two root elements are paired to carry
    // them over to the copy. When either is missing, marked stays empty.
    xmlNodePtr element = node->type == XML_ELEMENT_NODE ? node : xmlDocGetRootElement(node->doc);
    if (xmlNodePtr copied = xmlDocGetRootElement(copy.doc.get()); element && copied) {
        copy.marked = found.marked.copied(element, copied);
    }
    return copy;
}

} // namespace tessaly::xml::detail
