/*
 * Brings the text below a root into a normal form and answers, for a single run, whether that form
 * would keep it. tidyText walks the tree with its own stack and hands each element the xml:space
 * in force around it, which ownSpace overrides where the element states one. keptText changes
 * nothing and does not look at xml:space, so a caller has to work "preserve" into keepWhiteSpace
 * itself.
 */
#include "text_nodes.h"

#include <vector>

namespace tessaly::xml::detail {

namespace {

void remove(xmlNodePtr text) {
    xmlUnlinkNode(text);
    xmlFreeNode(text);
}

int spaceOf(const xmlChar* value) {
    return xmlStrEqual(value, BAD_CAST "preserve") ? 1 : xmlStrEqual(value, BAD_CAST "default") ? 0 : -1;
}

} // namespace

int ownSpace(xmlNodePtr element) {
    // An internal subset may declare a default for xml:space, which is not among the element's
    // properties. xmlGetNsProp also looks at such declarations; the loop below sees only
    // attributes that are present.
    if (element->doc && element->doc->intSubset) {
        xmlChar* value = xmlGetNsProp(element, BAD_CAST "space", XML_XML_NAMESPACE);
        const int space = spaceOf(value);
        xmlFree(value);
        return space;
    }
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) && xmlStrEqual(a->name, BAD_CAST "space")) {
            const xmlNodePtr text = a->children;
            // The usual value, one text node, is compared in place without an allocation. No
            // child, several children or an entity reference need the assembled content.
            if (text && !text->next && text->type == XML_TEXT_NODE) {
                return spaceOf(text->content);
            }
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            const int space = spaceOf(value);
            xmlFree(value);
            return space;
        }
    }
    return -1;
}

namespace {

bool blank(const xmlChar* text) {
    // Null and empty text count as blank. Only the four white space characters of XML do, so a
    // no-break space is text.
    for (; text && *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') {
            return false;
        }
    }
    return true;
}

} // namespace

bool keptText(xmlNodePtr text, bool keepWhiteSpace) {
    bool empty = true;
    bool white = true;
    for (xmlNodePtr t = text; t && t->type == XML_TEXT_NODE; t = t->next) {
        empty = empty && (!t->content || !*t->content);
        white = white && blank(t->content);
    }
    return !empty && (keepWhiteSpace || !white);
}

void tidyText(xmlNodePtr root, bool keepWhiteSpace) {
    struct Item {
        xmlNodePtr node;
        bool preserve;
    };
    std::vector<Item> pending{{root, false}};
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        bool preserve = item.preserve;
        if (item.node->type == XML_ELEMENT_NODE) {
            const int space = ownSpace(item.node);
            // The element's own value wins: "default" inside "preserve" turns dropping on again,
            // and -1 passes on what surrounds the element.
            preserve = space == 1 || (space == -1 && preserve);
        }
        for (xmlNodePtr c = item.node->children; c;) {
            // Taken before c can be freed; the joining loop moves it past each node it removes.
            xmlNodePtr next = c->next;
            if (c->type == XML_TEXT_NODE) {
                while (next && next->type == XML_TEXT_NODE) {
                    xmlNodePtr joined = next;
                    next = next->next;
                    if (xmlTextConcat(c, joined->content, xmlStrlen(joined->content)) != 0) {
                        throw std::bad_alloc();
                    }
                    remove(joined);
                }
                // Tested only after joining, so " " followed by "a" stays as " a" instead of
                // losing its space.
                if (!c->content || !*c->content || (!keepWhiteSpace && !preserve && blank(c->content))) {
                    remove(c);
                }
            } else if (c->type == XML_ELEMENT_NODE) {
                pending.push_back({c, preserve});
            }
            c = next;
        }
    }
}

} // namespace tessaly::xml::detail
