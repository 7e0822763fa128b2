#include "framework/non_persistent.h"

#include <vector>

#include "com_check.h"
#include "xml/com_node.h"
#include "xml/element_walk.h"

namespace QVR {
namespace {

// Whether an element above node is marked persist='false'.
bool BelowNotPersisted(const tessaly::xml::Node& node) {
    for (tessaly::xml::Node above = node.parent(); above; above = above.parent())
        if (above.type() == tessaly::xml::NodeType::Element && above.getAttribute("persist") == "false")
            return true;
    return false;
}

} // namespace

void StripNonPersistent(IXMLDOMNode* node) {
    using tessaly::xml::WalkedElement;
    using tessaly::xml::WalkStep;
    detail::onEngine([&] {
        const tessaly::xml::Node root = tessaly::xml::com::engineNodeOf(detail::require(node));
        const bool rootBelowMark = BelowNotPersisted(root);
        // Per depth of the walk: whether the element there is in or below a persist='false' one.
        std::vector<bool> notPersisted;
        tessaly::xml::walkElements(root, [&](WalkedElement& element) {
            if (element.attribute("removeonsave") == "true") {
                element.remove();
                return WalkStep::SkipChildren;
            }
            const std::size_t depth = element.depth();
            const bool marked = (depth == 0 ? rootBelowMark : notPersisted[depth - 1]) ||
                                element.attribute("persist") == "false";
            if (marked && element.name() != "default" && element.hasTextChild()) {
                element.clearContent();
                return WalkStep::SkipChildren;
            }
            notPersisted.resize(depth + 1);
            notPersisted[depth] = marked;
            return WalkStep::Children;
        });
    });
}

} // namespace QVR
