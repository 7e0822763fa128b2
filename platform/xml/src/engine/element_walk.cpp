#include "xml/element_walk.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "state.h"
#include "text_nodes.h"
#include "tree.h"
#include "xml/error.h"

namespace tessaly::xml {

namespace detail {

// The walk's lock on the document of its root and the elements still to visit. While work runs unlocked,
// another thread may take nodes out of the tree: every element the walk still refers to is held by a handle
// from then on, so that none of them is freed under it.
class Walk {
public:
    Walk(const Node& root, Visits visits) : root_(root) {
        lock();
        start_ = locked_;
        startDoc_ = locked_->doc;
        moves_ = locked_->marks.moves();
        // Subtrees out of the tree (copies, say) are noted only once they come into it.
        if (visits == Visits::Marked && inTree(raw(root_), startDoc_)) {
            marks_ = locked_->marks.current(startDoc_);
        }
    }
    ~Walk() {
        pending_.clear();
        held_.clear();
        unlock();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    struct Pending {
        xmlNodePtr node;
        std::size_t depth;
        bool held;
    };

    std::vector<Pending>& pending() noexcept { return pending_; }
    bool gone() const noexcept { return gone_; }
    void at(const Pending& p) noexcept {
        current_ = p.node;
        currentHeld_ = p.held;
        gone_ = false;
    }
    void markGone() noexcept { gone_ = true; }

    // The marked elements of the walk's tree while it is the tree the walk began on, its marks are trusted
    // and no element left it: what the walk has still to visit is in it, marked as it is now. Null from
    // then on.
    const MarkedElements* marks() noexcept {
        if (marks_ && (locked_ != start_ || locked_->doc != startDoc_ || !locked_->marks.current(startDoc_) ||
                       locked_->marks.moves() != moves_)) {
            marks_ = nullptr;
        }
        return marks_;
    }

    void runUnlocked(const std::function<void()>& work) {
        holdAll();
        unlock();
        try {
            work();
        } catch (...) {
            lock();
            throw;
        }
        lock();
    }

private:
    void lock() { locked_ = &lockOwner(*Access::state(root_)); }
    void unlock() noexcept {
        if (locked_) {
            locked_->mutex.unlock();
            locked_ = nullptr;
        }
    }
    void holdAll() {
        for (Pending& p : pending_) {
            if (!p.held) {
                held_.push_back(wrap(p.node));
                p.held = true;
            }
        }
        if (!currentHeld_) {
            held_.push_back(wrap(current_));
            currentHeld_ = true;
        }
    }

    Node root_;
    DocState* locked_ = nullptr;
    std::vector<Pending> pending_;
    std::vector<Node> held_;
    xmlNodePtr current_ = nullptr;
    bool currentHeld_ = false;
    bool gone_ = false;
    const DocState* start_ = nullptr;
    xmlDocPtr startDoc_ = nullptr;
    std::uint64_t moves_ = 0;
    const MarkedElements* marks_ = nullptr;
};

} // namespace detail

using namespace detail;

std::string_view ElementView::name() const {
    if (node_->ns && node_->ns->prefix) {
        name_ = qualifiedName(node_);
        return name_;
    }
    return node_->name ? reinterpret_cast<const char*>(node_->name) : "";
}

std::optional<std::string_view> ElementView::attribute(std::string_view name) const {
    xmlAttrPtr a = findAttribute(node_, name);
    if (!a) {
        return std::nullopt;
    }
    return attributeText(a, value_);
}

bool ElementView::hasTextChild() const {
    for (xmlNodePtr c = node_->children; c; c = c->next) {
        if (c->type == XML_CDATA_SECTION_NODE || (c->type == XML_TEXT_NODE && whiteSpace_ < 0)) {
            return true;
        }
        if (c->type == XML_TEXT_NODE && keptText(c, whiteSpace_ == 1)) {
            return true;
        }
    }
    return false;
}

Node WalkedElement::node() const {
    return wrap(node_);
}

void WalkedElement::clearContent() const {
    replaceChildrenWithText(node_, std::string());
    walk_.markGone();
}

void WalkedElement::remove() const {
    walk_.markGone();
    if (node_->parent) {
        detach(node_);
        collect(node_);
    }
}

void WalkedElement::unlocked(const std::function<void()>& work) const {
    walk_.runUnlocked(work);
}

void walkElements(const Node& root, const std::function<WalkStep(WalkedElement&)>& visit,
                  const std::function<long(const ElementView&)>& order, Visits visits) {
    if (!root) {
        throw Error(Errc::InvalidArgument, "no node");
    }
    Walk walk(root, visits);
    auto& pending = walk.pending();
    std::vector<std::pair<long, xmlNodePtr>> children;
    const auto pushChildren = [&](xmlNodePtr parent, std::size_t depth, bool held) {
        children.clear();
        for (xmlNodePtr c = parent->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                children.emplace_back(0, c);
            }
        }
        if (order && children.size() > 1) {
            for (auto& [key, child] : children) {
                key = order(ElementView(child, depth));
            }
            const auto byKey = [](const auto& a, const auto& b) {
                return a.first < b.first;
            };
            if (!std::is_sorted(children.begin(), children.end(), byKey)) {
                std::stable_sort(children.begin(), children.end(), byKey);
            }
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back({it->second, depth, held});
        }
    };
    xmlNodePtr start = raw(root);
    if (start->type == XML_ELEMENT_NODE) {
        pending.push_back({start, 0, false});
    } else if (start->type == XML_DOCUMENT_NODE || start->type == XML_DOCUMENT_FRAG_NODE) {
        pushChildren(start, 0, false);
    }
    while (!pending.empty()) {
        const Walk::Pending p = pending.back();
        pending.pop_back();
        if (const MarkedElements* marks = walk.marks(); marks && !marks->holds(p.node)) {
            continue; // no marked element in its subtree
        }
        walk.at(p);
        WalkedElement element(p.node, p.depth, walk);
        const WalkStep step = visit(element);
        if (step == WalkStep::Stop) {
            return;
        }
        if (step == WalkStep::Children && !walk.gone()) {
            // Below an element that is held, its detached subtree stays too: the children need no handle.
            pushChildren(p.node, p.depth + 1, false);
        }
    }
}

} // namespace tessaly::xml
