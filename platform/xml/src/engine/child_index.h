// An index of the element children of an element by the value of one of their attributes: the look-ups
// "/casperon/copiers[@name='...']" by which the system's objects find their elements answer from it instead
// of comparing every sibling. Kept up to date through the tree's changes, built on the first look-up.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libxml/tree.h>

namespace tessaly::xml::detail {

class ChildIndex {
public:
    // The first element child of parent in document order named element (in no namespace) whose attribute
    // (in no namespace) has the value; null for none.
    xmlNodePtr find(xmlNodePtr parent, std::string_view element, std::string_view attribute,
                    std::string_view value);

    // Changes of the tree, reported by the functions that make them.
    void linked(xmlNodePtr child);    // child now has its parent
    void unlinking(xmlNodePtr child); // child is about to leave its parent
    // The element's attribute came, went or took another value.
    void attributeChanged(xmlNodePtr element, xmlAttrPtr attribute);
    void clear() noexcept { indexes_.clear(); }

private:
    struct Index {
        xmlNodePtr parent;
        std::string element;
        std::string attribute;
        std::map<std::string, std::vector<xmlNodePtr>, std::less<>> byValue; // each in document order
        std::unordered_map<xmlNodePtr, std::string> valueOf;
    };

    static bool indexes(const Index& index, xmlNodePtr child);
    // Enters child under its value, in document order; false when that order is not known here.
    static bool enter(Index& index, xmlNodePtr child);
    static void leave(Index& index, xmlNodePtr child);
    void drop(std::size_t at) { indexes_.erase(indexes_.begin() + static_cast<std::ptrdiff_t>(at)); }

    std::vector<Index> indexes_; // few: one per parent, element name and attribute asked about
};

} // namespace tessaly::xml::detail
