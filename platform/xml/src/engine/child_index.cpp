/*
 * Answers look-ups of element children by attribute value from maps built in one pass over the
 * siblings and then patched as the tree changes. Each index holds two maps that must agree: value
 * to nodes in document order, and node to the value it was entered under. When a node's place
 * among others of its value is not plain, the whole index is dropped and the next look-up rebuilds
 * it. Code that changes the tree must report a link after it is made and an unlinking before it,
 * since both reports read the child's parent.
 */
#include "child_index.h"

#include <algorithm>

namespace tessaly::xml::detail {

namespace {

std::string_view viewOf(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The value of the element's attribute in no namespace, if it has one.
const xmlAttr* plainAttribute(xmlNodePtr element, std::string_view name) {
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (!a->ns && viewOf(a->name) == name) {
            return a;
        }
    }
    return nullptr;
}

std::string valueOf(const xmlAttr* attribute) {
    const xmlNode* text = attribute->children;
    // One text node is the whole value and is read in place; several nodes or entity references
    // need libxml2 to join them.
    if (text && !text->next && text->type == XML_TEXT_NODE) {
        return std::string(viewOf(text->content));
    }
    xmlChar* content = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute));
    std::string value(viewOf(content));
    xmlFree(content);
    return value;
}

// A node counts as within itself.
bool within(xmlNodePtr node, xmlNodePtr ancestor) {
    for (; node; node = node->parent) {
        if (node == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ChildIndex::indexes(const Index& index, xmlNodePtr child) {
    return child->type == XML_ELEMENT_NODE && child->parent == index.parent && !child->ns &&
           viewOf(child->name) == index.element;
}

// Appending keeps document order only if child is the last sibling or the first of its value. With
// two children of value "x", a third "x" put between them has a next sibling, so the answer is
// false and the caller must drop the index. A child without the attribute is left out, which is no
// failure.
bool ChildIndex::enter(Index& index, xmlNodePtr child) {
    const xmlAttr* attribute = plainAttribute(child, index.attribute);
    if (!attribute) {
        return true;
    }
    std::string value = valueOf(attribute);
    auto& entries = index.byValue[value];
    if (!entries.empty() && child->next) {
        return false; // among others of its value somewhere before the end
    }
    entries.push_back(child);
    index.valueOf.emplace(child, std::move(value));
    return true;
}

// Goes by the recorded value, as the attribute may already hold another. A list that runs empty is
// erased because find takes the front of whatever list it meets.
void ChildIndex::leave(Index& index, xmlNodePtr child) {
    const auto known = index.valueOf.find(child);
    if (known == index.valueOf.end()) {
        return;
    }
    const auto entries = index.byValue.find(known->second);
    auto& nodes = entries->second;
    nodes.erase(std::find(nodes.begin(), nodes.end(), child));
    if (nodes.empty()) {
        index.byValue.erase(entries);
    }
    index.valueOf.erase(known);
}

xmlNodePtr ChildIndex::find(xmlNodePtr parent, std::string_view element, std::string_view attribute,
                            std::string_view value) {
    auto it = std::find_if(indexes_.begin(), indexes_.end(), [&](const Index& index) {
        return index.parent == parent && index.element == element && index.attribute == attribute;
    });
    if (it == indexes_.end()) {
        Index built{parent, std::string(element), std::string(attribute), {}, {}};
        for (xmlNodePtr c = parent->children; c; c = c->next) {
            if (indexes(built, c)) {
                if (const xmlAttr* a = plainAttribute(c, attribute)) {
                    std::string v = valueOf(a);
                    built.byValue[v].push_back(c);
                    built.valueOf.emplace(c, std::move(v));
                }
            }
        }
        indexes_.push_back(std::move(built));
        it = indexes_.end() - 1;
    }
    const auto found = it->byValue.find(value);
    return found == it->byValue.end() ? nullptr : found->second.front();
}

void ChildIndex::linked(xmlNodePtr child) {
    // Runs backwards: drop shifts only the entries behind i, which have been seen already.
    for (std::size_t i = indexes_.size(); i-- > 0;) {
        if (indexes(indexes_[i], child) && !enter(indexes_[i], child)) {
            drop(i);
        }
    }
}

void ChildIndex::unlinking(xmlNodePtr child) {
    for (std::size_t i = indexes_.size(); i-- > 0;) {
        Index& index = indexes_[i];
        // Also true when child is the index's parent itself. Keeping the index would leave it with
        // a pointer to a node that may be freed.
        if (within(index.parent, child)) {
            drop(i); // its parent leaves the document
        } else if (child->parent == index.parent) {
            leave(index, child);
        }
    }
}

void ChildIndex::attributeChanged(xmlNodePtr element, xmlAttrPtr attribute) {
    if (attribute->ns) {
        return; // the indexes are by attributes in no namespace
    }
    for (std::size_t i = indexes_.size(); i-- > 0;) {
        Index& index = indexes_[i];
        if (indexes(index, element) && viewOf(attribute->name) == index.attribute) {
            // Out under the old value first, then in under the present one; if the attribute is
            // gone, enter adds nothing.
            leave(index, element);
            if (!enter(index, element)) {
                drop(i);
            }
        }
    }
}

} // namespace tessaly::xml::detail
