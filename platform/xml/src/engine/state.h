// Shared state behind documents and node handles, and the locking that guards it.
//
// Each libxml2 document carries its DocState in _private, each wrapped node its NodeState. A NodeState is
// counted by the handles that point at it, and a DocState by the NodeStates it owns (it holds itself while
// it owns any), so a document lives as long as any of its nodes is held. A count goes to zero, and a node
// gets a new state, only under the document's lock, which is also where a node that left the tree and is no
// longer held gets freed. A NodeState names its owner by the owner's lock, which each state that belonged to
// that document keeps alive: a thread that read a lock just as the node moved on can still take it, see that
// the owner changed and read again, and nothing is counted on the way to a lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "child_index.h"
#include "expression_cache.h"
#include "marked_elements.h"
#include "xml/document.h"
#include "xml/node_list.h"
#include "xml/node_type.h"

namespace tessaly::xml::detail {

struct DocState;
struct NodeState;

// Handle states per libxml2 document: the current one and the few retired ones, so a short list.
class HeldCounts {
public:
    long& operator[](xmlDocPtr doc);
    long* find(xmlDocPtr doc) noexcept;
    bool contains(xmlDocPtr doc) noexcept { return find(doc) != nullptr; }
    void erase(xmlDocPtr doc) noexcept;

private:
    std::vector<std::pair<xmlDocPtr, long>> counts_;
};

// Blocks of released handle states kept for the next ones, so that a walk that wraps and releases a node at
// each step allocates none. Used only under its document's lock.
class SpareStates {
public:
    SpareStates() = default;
    SpareStates(const SpareStates&) = delete;
    SpareStates& operator=(const SpareStates&) = delete;
    ~SpareStates();

    // A block for a NodeState; throws std::bad_alloc.
    void* take();
    // Keeps the block of a destroyed NodeState, or frees it when enough are kept.
    void give(void* block) noexcept;

private:
    struct Spare {
        Spare* next;
    };
    Spare* top_ = nullptr;
    int count_ = 0;
};

// A document's lock, apart from its state so that it can outlive it: a thread that read a node's owner just
// before the node moved to another document still finds the lock it is about to take, and then sees that the
// owner changed.
struct OwnerLock {
    explicit OwnerLock(DocState& s) noexcept : state(&s) {}
    std::recursive_mutex mutex;
    DocState* const state; // valid while a node that names this lock as its owner is alive
};

struct DocState : std::enable_shared_from_this<DocState> {
    explicit DocState(Threading kind);
    ~DocState();
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    const std::shared_ptr<OwnerLock> ownerLock;
    std::recursive_mutex& mutex;
    xmlDocPtr doc = nullptr;
    // Documents replaced by a load while some of their nodes were still held; each is freed when the last
    // of them goes.
    std::vector<xmlDocPtr> retired;
    // Handle states per libxml2 document of this state (the document node's own is not counted).
    HeldCounts held;
    NodeState* docNode = nullptr; // the handle state of the document node, while one exists
    // The handle states this state owns, and its hold on itself while there are any.
    long states = 0;
    std::shared_ptr<DocState> self;
    SpareStates spares;

    Threading threading;
    SelectionLanguage language = SelectionLanguage::Pattern;
    std::string namespacesText;
    std::vector<std::pair<std::string, std::string>> namespaces; // prefix, URI
    bool preserveWhiteSpace = false;
    ParseError parseError;
    ExpressionCache expressions;
    ChildIndex index;
    MarkNote marks;                     // of the tree, kept through its changes
    xmlXPathContextPtr xpath = nullptr; // reused by every selection, created on the first
};

// The DOM kind of a libxml2 node.
NodeType nodeTypeOf(xmlNodePtr node) noexcept;

struct NodeState {
    NodeState(DocState& doc, xmlNodePtr n) : owner(doc.ownerLock.get()), node(n), type(nodeTypeOf(n)) {}

    // The lock of the owning document; changes only while both the old and the new one are held.
    std::atomic<OwnerLock*> owner;
    xmlNodePtr node;
    // Read without the lock: a node never changes its kind (a document node stays one through its loads),
    // and a state changes its node only with its one handle (see moveOn).
    NodeType type;
    std::atomic<long> refs{1};
    // The locks of the documents the node belonged to before, which a thread that read one of them as the
    // owner may still be about to take: kept while the node is. Changed only with the owner locked.
    std::vector<std::shared_ptr<OwnerLock>> earlier;
};

// A new libxml2 document owned by ds.
xmlDocPtr newDoc(DocState& ds);
DocState& stateOf(xmlNodePtr node);

// Node handles from libxml2 nodes; call with the owning document locked.
Node wrap(xmlNodePtr node);
void release(NodeState* state) noexcept;
// When nothing but the one handle the caller moves holds s, and nothing holds to, a node of the same libxml2
// document, s stands for to from now on and the node it leaves is let go; answers whether it did. Call with
// the owner locked.
bool moveOn(NodeState& s, xmlNodePtr to);
// Drops one handle's count of state, whose owner ds the caller has locked; answers ds's hold on itself when
// that went with it, to be let go once ds is unlocked.
[[nodiscard]] std::shared_ptr<DocState> releaseLocked(DocState& ds, NodeState* state) noexcept;
// Frees the tree that holds node when it is detached and none of its nodes is held.
void collect(xmlNodePtr node);
// count handle states of doc went away or moved elsewhere; a retired document none of whose nodes is held
// any more is freed.
void forgetHeld(DocState& ds, xmlDocPtr doc, long count);

struct Access {
    static NodeState* state(const Node& n) noexcept { return n.state_; }
    static Node adopt(NodeState* s) noexcept { return Node(s); }
};

// The state of the handle an operation is called on; a null handle is an invalid argument.
NodeState& needState(const Node& n);

inline xmlNodePtr raw(const Node& n) {
    NodeState* s = Access::state(n);
    return s ? s->node : nullptr;
}

// Locks the document that owns s and answers it; the owner cannot change until it is unlocked.
DocState& lockOwner(const NodeState& s);
// s now belongs to dst; call with both its owner and dst locked, and both kept alive by the caller.
void moveOwner(NodeState& s, const std::shared_ptr<DocState>& dst);

// Locks the documents that own one or two nodes, for as long as the guard lives; the owners cannot change
// meanwhile.
class Locked {
public:
    explicit Locked(const Node& a);
    Locked(const Node& a, const Node& b);
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked();

    DocState& first() const noexcept { return *first_; }
    DocState& second() const noexcept { return *second_; }

private:
    DocState* first_;
    DocState* second_;
    // A change of two documents may move the last node of one into the other: the pins keep both
    // alive until they are unlocked.
    std::shared_ptr<DocState> firstPin_;
    std::shared_ptr<DocState> secondPin_;
};

} // namespace tessaly::xml::detail
