/*
 * Creates, counts and frees the states behind node handles, and with them the libxml2 trees they
 * keep alive. wrap gives a node its state or counts the existing one up; the last release goes
 * through releaseLocked, after which collect may free a detached tree and forgetHeld a retired
 * document. countState and uncountState switch a document's hold on itself on and off, and a hold
 * they give back must be dropped only after the unlock. The rest finds and locks a node's owner
 * while other threads may be moving the node.
 */
#include "state.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "library.h"
#include "xml/error.h"

namespace tessaly::xml::detail {

long& HeldCounts::operator[](xmlDocPtr doc) {
    if (long* found = find(doc)) {
        return *found;
    }
    // The reference points into a vector, so it is good only until the next entry is added or
    // erased.
    return counts_.emplace_back(doc, 0).second;
}

long* HeldCounts::find(xmlDocPtr doc) noexcept {
    for (auto& [d, count] : counts_) {
        if (d == doc) {
            return &count;
        }
    }
    return nullptr;
}

void HeldCounts::erase(xmlDocPtr doc) noexcept {
    std::erase_if(counts_, [doc](const auto& entry) { return entry.first == doc; });
}

namespace {

// Enough for the handles a walk holds at once.
constexpr int kKeptSpares = 64;

} // namespace

SpareStates::~SpareStates() {
    // The link lies inside the block itself, so top_ moves on before the block is deleted.
    while (top_) {
        ::operator delete(std::exchange(top_, top_->next), sizeof(NodeState));
    }
}

// Answers raw memory in which the caller constructs the NodeState.
void* SpareStates::take() {
    if (!top_) {
        return ::operator new(sizeof(NodeState));
    }
    --count_;
    return std::exchange(top_, top_->next);
}

void SpareStates::give(void* block) noexcept {
    if (count_ == kKeptSpares) {
        ::operator delete(block, sizeof(NodeState));
        return;
    }
    // A kept block stores its link in the memory the NodeState had, so the link must fit there.
    static_assert(sizeof(Spare) <= sizeof(NodeState) && alignof(Spare) <= alignof(NodeState));
    top_ = ::new (block) Spare{top_};
    ++count_;
}

// mutex refers into ownerLock, which is declared before it and therefore built first.
DocState::DocState(Threading kind)
    : ownerLock(std::make_shared<OwnerLock>(*this)), mutex(ownerLock->mutex), threading(kind) {
    ensureLibraries();
}

// While a handle state is owned, self keeps ds alive, so no handle is left here and the documents
// can go without looking for held nodes.
DocState::~DocState() {
    if (xpath) {
        xmlXPathFreeContext(xpath);
    }
    if (doc) {
        xmlFreeDoc(doc);
    }
    for (xmlDocPtr old : retired) {
        xmlFreeDoc(old);
    }
}

xmlDocPtr newDoc(DocState& ds) {
    xmlDocPtr d = xmlNewDoc(BAD_CAST "1.0");
    if (!d) {
        throw std::bad_alloc();
    }
    // stateOf finds the DocState through this link, so wrap works only on nodes of a document that
    // has it.
    d->_private = &ds;
    return d;
}

DocState& stateOf(xmlNodePtr node) {
    return *static_cast<DocState*>(node->doc->_private);
}

NodeType nodeTypeOf(xmlNodePtr node) noexcept {
    switch (node->type) {
    case XML_DTD_NODE:
        return NodeType::DocumentType;
    case XML_ENTITY_DECL:
        return NodeType::Entity;
    case XML_HTML_DOCUMENT_NODE:
        return NodeType::Document;
    default:
        // Relies on NodeType using libxml2's own numbers for the remaining kinds.
        return static_cast<NodeType>(node->type);
    }
}

namespace {

// A handle state now belongs to ds; call with ds locked and alive.
void countState(DocState& ds) {
    // shared_from_this needs ds to be owned by a shared_ptr already.
    if (ds.states++ == 0) {
        ds.self = ds.shared_from_this();
    }
}

// A handle state no longer belongs to ds; call with ds locked. Answers ds's hold on itself when that was
// the last one, to be let go once ds is unlocked.
std::shared_ptr<DocState> uncountState(DocState& ds) noexcept {
    return --ds.states == 0 ? std::move(ds.self) : nullptr;
}

} // namespace

Node wrap(xmlNodePtr node) {
    if (!node) {
        return {};
    }
    DocState& ds = stateOf(node);
    const bool isDocument = node->type == XML_DOCUMENT_NODE;
    // A document's _private already points at its DocState, so its handle state is kept in docNode
    // instead.
    NodeState* existing = isDocument ? ds.docNode : static_cast<NodeState*>(node->_private);
    if (existing) {
        // A state found under the lock has a count of at least one, because the drop to zero also
        // needs the lock.
        existing->refs.fetch_add(1, std::memory_order_relaxed);
        return Access::adopt(existing);
    }
    // Taken before countState, so that a failed allocation leaves nothing counted.
    void* block = ds.spares.take();
    countState(ds);
    auto* created = ::new (block) NodeState(ds, node);
    if (isDocument) {
        ds.docNode = created;
    } else {
        node->_private = created;
        ++ds.held[node->doc];
    }
    // A new state starts with a count of 1, which is this handle's, so adopting it adds none.
    return Access::adopt(created);
}

void release(NodeState* state) noexcept {
    // Only the last handle needs the lock: wrap, which may hand out another, runs under it.
    for (long refs = state->refs.load(std::memory_order_relaxed); refs > 1;) {
        if (state->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) {
            return;
        }
    }
    DocState& ds = lockOwner(*state);
    std::shared_ptr<DocState> keep; // outlives the lock
    std::unique_lock lock(ds.mutex, std::adopt_lock);
    // ds owns the lock held here; if keep went first, the mutex could be destroyed while locked.
    keep = releaseLocked(ds, state);
}

bool moveOn(NodeState& s, xmlNodePtr to) {
    xmlNodePtr left = s.node;
    // Staying in one libxml2 document keeps the held count right without touching it, and a count
    // of 1 means no other handle would see its node change.
    if (!to || to->_private || to->doc != left->doc || s.type == NodeType::Document ||
        s.refs.load(std::memory_order_acquire) != 1) {
        return false;
    }
    s.node = to;
    s.type = nodeTypeOf(to);
    // Set before collect: when both nodes are in the same detached tree, this mark is what stops
    // the tree, and to with it, from being freed.
    to->_private = &s;
    left->_private = nullptr;
    collect(left);
    return true;
}

std::shared_ptr<DocState> releaseLocked(DocState& ds, NodeState* state) noexcept {
    // Counted again under the lock, because wrap may have handed out another handle since release
    // saw 1; the count then goes from 2 to 1 and the state stays.
    if (state->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return nullptr;
    }
    // Holds ds through the rest of the function even when this was its last state.
    std::shared_ptr<DocState> hold = uncountState(ds);
    xmlNodePtr node = state->node;
    const bool isDocument = ds.docNode == state;
    state->~NodeState();
    ds.spares.give(state);
    if (isDocument) {
        ds.docNode = nullptr;
        return hold;
    }
    xmlDocPtr doc = node->doc;
    // Cleared first, or collect would take the node for held and never free its tree.
    node->_private = nullptr;
    collect(node);
    // Comes after collect, since it may free the whole document; doc was read earlier because
    // collect may have freed node.
    forgetHeld(ds, doc, 1);
    return hold;
}

namespace {

bool held(xmlNodePtr root) {
    // An explicit stack instead of recursion, so a deeply nested tree cannot exhaust the call
    // stack.
    std::vector<xmlNodePtr> pending{root};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        if (n->_private) {
            return true;
        }
        if (n->type == XML_ENTITY_REF_NODE) {
            continue; // its children belong to the entity declaration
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
    return false;
}

} // namespace

void collect(xmlNodePtr node) {
    xmlNodePtr root = node;
    while (root->parent) {
        root = root->parent;
    }
    // A tree still in a document stays whatever its handles. A detached one is freed whole or not
    // at all, so a handle on any node keeps its ancestors and siblings too.
    if (root->type == XML_DOCUMENT_NODE || root->type == XML_HTML_DOCUMENT_NODE || held(root)) {
        return;
    }
    if (root->type == XML_ATTRIBUTE_NODE) {
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(root));
    } else {
        xmlFreeNode(root);
    }
}

void forgetHeld(DocState& ds, xmlDocPtr doc, long count) {
    long* left = ds.held.find(doc);
    // With 3 counted and 1 gone, 2 are left and nothing more happens; at zero the entry goes, but
    // only a document listed as retired is freed.
    if (!left || (*left -= count) > 0) {
        return;
    }
    ds.held.erase(doc);
    const auto retired = std::find(ds.retired.begin(), ds.retired.end(), doc);
    if (retired != ds.retired.end()) {
        ds.retired.erase(retired);
        xmlFreeDoc(doc);
    }
}

namespace {

// Locks the lock that was read as the owner of s; answers null, unlocked, when the owner changed meanwhile.
// The lock read is alive: it is the current owner's, or one of s's earlier ones.
DocState* tryLockOwner(const NodeState& s) {
    OwnerLock* read = s.owner.load(std::memory_order_acquire);
    read->mutex.lock();
    // A relaxed read is enough: the owner changes only with its old lock held, and that is the
    // lock just taken.
    if (s.owner.load(std::memory_order_relaxed) == read) {
        return read->state;
    }
    read->mutex.unlock();
    return nullptr;
}

} // namespace

DocState& lockOwner(const NodeState& s) {
    DocState* d = nullptr;
    while (!(d = tryLockOwner(s))) {
    }
    return *d;
}

// Moves the ownership and the count of states only; the held counts per libxml2 document are left
// as they are.
void moveOwner(NodeState& s, const std::shared_ptr<DocState>& dst) {
    OwnerLock* oldLock = s.owner.load(std::memory_order_relaxed);
    if (oldLock == dst->ownerLock.get()) {
        return;
    }
    DocState& old = *oldLock->state;
    countState(*dst);
    // Goes only after the caller unlocks old: its guard holds old too.
    const std::shared_ptr<DocState> oldHold = uncountState(old);
    auto& earlier = s.earlier;
    // The new owner keeps its own lock for as long as it owns s.
    std::erase(earlier, dst->ownerLock);
    // After a move from A to B the list holds A's lock; moving back to A removes that one and adds
    // B's, so no lock is listed twice.
    if (std::find(earlier.begin(), earlier.end(), old.ownerLock) == earlier.end()) {
        earlier.push_back(old.ownerLock);
    }
    // Stored after the old lock is in earlier, so a thread that read that lock as the owner can
    // still take it.
    s.owner.store(dst->ownerLock.get(), std::memory_order_release);
}

NodeState& needState(const Node& n) {
    NodeState* s = Access::state(n);
    if (!s) {
        throw Error(Errc::InvalidArgument, "no node");
    }
    return *s;
}

Locked::Locked(const Node& a) : first_(&lockOwner(needState(a))), second_(first_) {}

Locked::Locked(const Node& a, const Node& b) {
    NodeState* sa = &needState(a);
    NodeState* sb = Access::state(b);
    if (!sb) {
        // Without a second node both names mean the first one's document, which is then locked
        // once.
        sb = sa;
    }
    for (;;) {
        OwnerLock* la = sa->owner.load(std::memory_order_acquire);
        OwnerLock* lb = sb->owner.load(std::memory_order_acquire);
        if (la == lb) {
            la->mutex.lock();
        } else {
            // std::lock avoids a deadlock with a thread that names the same two documents in the
            // other order.
            std::lock(la->mutex, lb->mutex);
        }
        // Either node may have moved between the read and the lock; then both locks are dropped
        // and the owners read again.
        if (sa->owner.load(std::memory_order_relaxed) == la &&
            sb->owner.load(std::memory_order_relaxed) == lb) {
            first_ = la->state;
            second_ = lb->state;
            firstPin_ = first_->shared_from_this();
            secondPin_ = second_->shared_from_this();
            return;
        }
        la->mutex.unlock();
        if (lb != la) {
            lb->mutex.unlock();
        }
    }
}

// One document was locked once and is unlocked once. The pins are members, so they go after this
// body, when the mutexes are free.
Locked::~Locked() {
    if (second_ != first_) {
        second_->mutex.unlock();
    }
    first_->mutex.unlock();
}

} // namespace tessaly::xml::detail
