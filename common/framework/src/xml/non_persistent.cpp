/*
 * Decides which elements of a subtree a save leaves out, and applies that either to the nodes
 * themselves or to the text written to a stream. Both entry points walk the elements in document
 * order and ask one NonPersistent object for the fate of each, which carries the persist marks
 * down from parent to child. The walk must not enter removed or emptied elements, because no mark
 * is recorded for them.
 */
#include "framework/non_persistent.h"

#include <vector>

#include "com_check.h"
#include "xml/com_node.h"
#include "xml/element_walk.h"
#include "xml/filtered_save.h"

namespace QVR {
namespace {

enum class Fate { Kept, Emptied, Removed };

// The fate of each element of a walk in document order, each before its children.
class NonPersistent {
public:
    // root: the walk's root, whose ancestors' marks count.
    explicit NonPersistent(const tessaly::xml::Node& root)
        : rootBelowMark_(BelowMark(root)), rootIsDocumentElement_(IsDocumentElement(root)) {}

    Fate Of(const tessaly::xml::ElementView& element) {
        // Removal is tested before the persist mark, so an element with both attributes goes
        // entirely instead of staying behind empty.
        const std::size_t depth = element.depth();
        // The document element is the document: it stays, marked or not.
        if (element.attribute("removeonsave") == "true" && !(depth == 0 && rootIsDocumentElement_))
            return Fate::Removed;
        // Only the root has to look at its ancestors; deeper elements read the mark their parent
        // left one level up.
        const bool marked =
            (depth == 0 ? rootBelowMark_ : marked_[depth - 1]) || element.attribute("persist") == "false";
        // Only text directly in the element empties it. Without such text it stays and its
        // children are judged one by one; a default element keeps its text but still hands the
        // mark on.
        if (marked && element.name() != "default" && element.hasTextChild())
            return Fate::Emptied;
        // Coming back from depth 3 to depth 1 cuts the vector to two entries, so no mark of the
        // finished branch remains.
        marked_.resize(depth + 1);
        marked_[depth] = marked;
        return Fate::Kept;
    }

private:
    static bool BelowMark(const tessaly::xml::Node& node) {
        // Starts above the node, since Of reads the root's own attribute itself.
        for (tessaly::xml::Node above = node.parent(); above; above = above.parent())
            if (above.type() == tessaly::xml::NodeType::Element && above.getAttribute("persist") == "false")
                return true;
        return false;
    }
    static bool IsDocumentElement(const tessaly::xml::Node& node) {
        const tessaly::xml::Node parent = node.parent();
        return parent && parent.type() == tessaly::xml::NodeType::Document;
    }

    bool rootBelowMark_;
    bool rootIsDocumentElement_;
    std::vector<bool> marked_; // per depth: in or below an element marked persist='false'
};

} // namespace

void StripNonPersistent(IXMLDOMNode* node) {
    using tessaly::xml::WalkStep;
    detail::onEngine([&] {
        const tessaly::xml::Node root = tessaly::xml::com::engineNodeOf(detail::require(node));
        NonPersistent fates(root);
        tessaly::xml::walkElements(root, [&](tessaly::xml::WalkedElement& element) {
            switch (fates.Of(element)) {
            case Fate::Removed:
                element.remove();
                return WalkStep::SkipChildren;
            case Fate::Emptied:
                element.clearContent();
                return WalkStep::SkipChildren;
            case Fate::Kept:
                break;
            }
            return WalkStep::Children;
        });
    });
}

bool WriteWithoutNonPersistent(IXMLDOMNode* element, bool copy, IStream* stream) {
    detail::require(stream);
    return detail::onEngine([&] {
        const tessaly::xml::Node root = tessaly::xml::com::engineNodeOf(detail::require(element));
        NonPersistent fates(root);
        const auto kept = [&](const tessaly::xml::ElementView& e) {
            switch (fates.Of(e)) {
            case Fate::Removed:
                return tessaly::xml::Kept::Not;
            case Fate::Emptied:
                return tessaly::xml::Kept::Empty;
            case Fate::Kept:
                break;
            }
            return tessaly::xml::Kept::Whole;
        };
        const auto write = [&](std::string_view bytes) {
            ULONG written = 0;
            detail::check(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
            // A short write counts as a failure even when the stream reports success.
            if (written != bytes.size())
                throw tessaly::com::ComError(STG_E_MEDIUMFULL, "the stream takes no more bytes");
        };
        return tessaly::xml::saveFiltered(root, copy ? tessaly::xml::Saved::Copy : tessaly::xml::Saved::Nodes,
                                          kept, write);
    });
}

} // namespace QVR
