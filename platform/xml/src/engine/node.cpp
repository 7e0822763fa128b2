/*
 * Implements the node handle of a DOM-like interface over libxml2 trees. A method that reads or
 * changes the tree first locks the owning document, or both documents when a second node takes
 * part, then fetches the libxml2 node and returns what it finds as new handles. Child nodes are
 * put in place by one insertion routine that checks, detaches, adopts and links in that order;
 * attributes have their own linking path. Transformations copy source and stylesheet under the
 * lock and run on the copies after it is released.
 */
#include "xml/node.h"

#include <libxml/parser.h>

#include "parser.h"
#include "selection.h"
#include "serializer.h"
#include "state.h"
#include "text_checks.h"
#include "transform.h"
#include "tree.h"
#include "xml/document.h"
#include "xml/error.h"
#include "xml/node_list.h"

namespace tessaly::xml {

using namespace detail;

namespace {

std::string toString(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// An attribute named as a namespace declaration is read as one: its value must be one that a parse accepts
// and reads back as itself (one read holds "&#38;" for each "&").
void refuseUnreadableDeclaration(std::string_view name, std::string_view value) {
    if (name != "xmlns" && !name.starts_with("xmlns:")) {
        return;
    }
    // "xmlns:p" is longer than 6 characters and gives "p"; "xmlns" is cut at its own length 5 and
    // gives an empty prefix, which is passed on as null for the default namespace.
    const std::string prefix(name.substr(name.size() > 6 ? 6 : name.size()));
    const std::string uri(value);
    const NamespaceRefusal refused =
        namespaceRefusal(prefix.empty() ? nullptr : BAD_CAST prefix.c_str(), BAD_CAST uri.c_str());
    if (!refused.reason.empty()) {
        throw Error(Errc::InvalidArgument, refused.reason);
    }
    if (uri.find('&') != uri.npos) {
        throw Error(Errc::InvalidArgument,
                    "the namespace declaration " + std::string(name) + " cannot hold \"&\"");
    }
}

// xmlNodeGetContent returns a newly allocated string, which has to be released with xmlFree after
// the copy.
std::string content(xmlNodePtr n) {
    xmlChar* text = xmlNodeGetContent(n);
    std::string out = toString(text);
    xmlFree(text);
    return out;
}

std::string trimmed(std::string text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    // The kept text is the range from b up to but not including e. Text of white space alone
    // brings b up to e and gives an empty string; the second loop stops at b and so cannot run
    // below it.
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && space(text[b])) {
        ++b;
    }
    while (e > b && space(text[e - 1])) {
        --e;
    }
    return text.substr(b, e - b);
}

xmlNodePtr need(const Node& n) {
    return needState(n).node;
}

xmlNodePtr needElement(const Node& n) {
    xmlNodePtr p = need(n);
    if (p->type != XML_ELEMENT_NODE) {
        throw Error(Errc::WrongNodeType, "the node is not an element");
    }
    return p;
}

bool isAttribute(xmlNodePtr n) {
    return n->type == XML_ATTRIBUTE_NODE;
}

// The node of n when it is a child of parent, whose owner ds the caller has locked; throws NotChild
// otherwise. n itself may belong to a document that is not locked: its node is read only once its owner is
// known to be ds.
xmlNodePtr childOf(const DocState& ds, xmlNodePtr parent, const Node& n, const char* notChild) {
    const NodeState& s = needState(n);
    // The owner is compared first, so the node's fields are read only under the caller's lock.
    // Attributes need their own test because their parent is the element too, yet they are not its
    // children.
    if (s.owner.load(std::memory_order_relaxed) != ds.ownerLock.get() || s.node->parent != parent ||
        isAttribute(s.node)) {
        throw Error(Errc::NotChild, notChild);
    }
    return s.node;
}

// Children as the DOM sees them: an entity reference shows none (they belong to its declaration).
xmlNodePtr children(xmlNodePtr n) {
    return n->type == XML_ENTITY_REF_NODE ? nullptr : n->children;
}

// XML has no escape for these sequences inside a comment or a processing instruction, so they are
// refused rather than rewritten. A comment ending in "-" would come out with "--->" at its end,
// which is not well-formed.
void checkValueFor(xmlNodePtr n, std::string_view value) {
    if (n->type == XML_COMMENT_NODE &&
        (value.find("--") != value.npos || (!value.empty() && value.back() == '-'))) {
        throw Error(Errc::InvalidArgument, "a comment cannot hold \"--\" or end with \"-\"");
    }
    if (n->type == XML_PI_NODE && value.find("?>") != value.npos) {
        throw Error(Errc::InvalidArgument, "a processing instruction cannot hold \"?>\"");
    }
}

// Whether a parent of this kind takes a child of that kind. A document takes no text and at most
// one element, but its present root passes the test, so that it can be moved among the comments
// and instructions around it. An attribute takes only text and entity references.
bool mayContain(xmlNodePtr parent, xmlNodePtr child) {
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_FRAG_NODE ||
               (parent->type == XML_DOCUMENT_NODE &&
                (child->type != XML_ELEMENT_NODE || !xmlDocGetRootElement(parent->doc) ||
                 xmlDocGetRootElement(parent->doc) == child));
    case XML_TEXT_NODE:
    case XML_ENTITY_REF_NODE:
        return parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_FRAG_NODE ||
               parent->type == XML_ATTRIBUTE_NODE;
    case XML_CDATA_SECTION_NODE:
        return parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_FRAG_NODE;
    default:
        return false;
    }
}

// Inserts child (moved from wherever it is) before reference, a child of parent or null; call with both
// documents locked.
void insert(DocState& ds, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr reference) {
    // A node put before itself is already in place; detaching it would also take away the
    // reference point.
    if (child == reference) {
        return;
    }
    if (child->type == XML_DOCUMENT_FRAG_NODE) {
        // Collected first, because each insertion relinks the node and changes its next pointer.
        // All go before the same reference, so their order holds: a and b inserted before r give
        // a, b, r.
        std::vector<xmlNodePtr> moved;
        for (xmlNodePtr c = child->children; c; c = c->next) {
            moved.push_back(c);
        }
        for (xmlNodePtr c : moved) {
            insert(ds, parent, c, reference);
        }
        return;
    }
    // Starts at the parent itself, so a node is refused as its own child as well; linking it would
    // close a cycle in the tree.
    for (xmlNodePtr a = parent; a; a = a->parent) {
        if (a == child) {
            throw Error(Errc::HierarchyRequest, "a node cannot be inserted into itself or its descendants");
        }
    }
    // Both checks come before detach, so a refused node stays where it was.
    if (!mayContain(parent, child)) {
        throw Error(Errc::HierarchyRequest, "this kind of node cannot be inserted here");
    }
    detach(child);
    const bool moved = adopt(child, ds);
    linkChild(parent, child, reference);
    if (moved && child->type == XML_ELEMENT_NODE) {
        declareNamespaces(child);
    }
}

} // namespace

// Relaxed order is enough here: the other handle holds a reference during the copy, so the count
// cannot reach zero meanwhile.
Node::Node(const Node& other) noexcept : state_(other.state_) {
    if (state_) {
        state_->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

// The source is left empty, so its destructor releases nothing.
Node::Node(Node&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

// The parameter is already a copy or a moved handle, so one operator serves both assignments.
// After the swap it holds the old state and releases it on return; assigning a handle to itself
// works too.
Node& Node::operator=(Node other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}

Node::~Node() {
    if (state_) {
        release(state_);
    }
}

// Read from the shared state and not from the tree, so no lock is taken.
NodeType Node::type() const {
    return needState(*this).type;
}

// Kinds without a name of their own answer with the fixed names of the DOM.
std::string Node::name() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    switch (n->type) {
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return "#document";
    case XML_DOCUMENT_FRAG_NODE:
        return "#document-fragment";
    default:
        return qualifiedName(n);
    }
}

std::string Node::baseName() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE && n->type != XML_PI_NODE &&
        n->type != XML_ENTITY_REF_NODE) {
        return {};
    }
    // The stored name can itself hold a colon when an attribute was made from a qualified name
    // without a namespace: "p:a" gives "a", and a name without a colon is returned whole.
    const std::string qname = toString(n->name);
    const std::size_t colon = qname.find(':');
    return colon == qname.npos ? qname : qname.substr(colon + 1);
}

std::string Node::prefix() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) {
        return {};
    }
    // The linked namespace decides; only without a prefix there is the part of the name before a
    // colon taken.
    if (n->ns && n->ns->prefix) {
        return toString(n->ns->prefix);
    }
    const std::string qname = toString(n->name);
    const std::size_t colon = qname.find(':');
    return colon == qname.npos ? std::string() : qname.substr(0, colon);
}

std::string Node::namespaceUri() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    return (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns ? toString(n->ns->href)
                                                                                   : std::string();
}

// No value at all, as for an element, is nullopt, which differs from the empty string of an empty
// text node.
std::optional<std::string> Node::value() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    switch (n->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return content(n);
    default:
        return std::nullopt;
    }
}

void Node::setValue(std::string_view value) const {
    refuseNul(value, Errc::InvalidArgument, "the value");
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    const std::string text(value);
    switch (n->type) {
    case XML_ATTRIBUTE_NODE:
        // An attribute keeps its value in child nodes, so these are replaced instead of a content
        // field.
        replaceChildrenWithText(n, text);
        return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // Checked before the change, so a refused value leaves the old one in place.
        checkValueFor(n, value);
        // For these kinds libxml2 stores the bytes as given and reads no references, so "&amp;"
        // stays five characters.
        xmlNodeSetContentLen(n, BAD_CAST text.data(), static_cast<int>(text.size()));
        // A text node may be the child of an attribute, whose value has then changed with it.
        attributeValueChanged(n);
        return;
    default:
        throw Error(Errc::WrongNodeType, "this kind of node has no value");
    }
}

// Containers and entity references lose the white space at both ends, other kinds keep it: for an
// element holding " a " this gives "a", for its text node " a ".
std::string Node::text() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        return trimmed(content(n));
    case XML_ENTITY_REF_NODE:
        return trimmed(content(n));
    default:
        return content(n);
    }
}

void Node::setText(std::string_view text) const {
    refuseNul(text, Errc::InvalidArgument, "the text");
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        replaceChildrenWithText(n, std::string(text));
        return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // setValue locks the same document again while this lock is held, so the lock has to allow
        // nesting on one thread.
        setValue(text);
        return;
    default:
        throw Error(Errc::WrongNodeType, "the text of this kind of node cannot be set");
    }
}

std::string Node::xml() const {
    Locked lock(*this);
    return xmlText(need(*this));
}

Node Node::parent() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    // In libxml2 the parent of an attribute is its element; the DOM shows none here, and
    // ownerElement returns it instead.
    return isAttribute(n) ? Node() : wrap(n->parent);
}

Node Node::firstChild() const {
    Locked lock(*this);
    return wrap(children(need(*this)));
}

Node Node::lastChild() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    // libxml2 sets last as well as children on an entity reference, so the test through children
    // is needed to hide both.
    return wrap(children(n) ? n->last : nullptr);
}

Node Node::previousSibling() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    // The neighbours of an attribute are other attributes, which are not siblings in the DOM;
    // attributeAt reaches them by index.
    return isAttribute(n) ? Node() : wrap(n->prev);
}

Node Node::nextSibling() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    return isAttribute(n) ? Node() : wrap(n->next);
}

// Steps this handle forward in place. When moveOn reports success the present state serves the
// next node and nothing more is to do; otherwise a new state is made and the old one given up
// under the same lock.
void Node::toNextSibling() {
    NodeState& s = needState(*this);
    // Declared before the lock and so destroyed after it: should this be the last hold on the
    // document's state, the lock is let go before that state is.
    std::shared_ptr<DocState> hold; // outlives the lock
    Locked lock(*this);
    xmlNodePtr to = isAttribute(s.node) ? nullptr : s.node->next;
    if (moveOn(s, to)) {
        return;
    }
    Node next = wrap(to);
    hold = releaseLocked(lock.first(), &s);
    // Takes over the reference that next held, so next releases nothing at the end. The old state
    // was already given up by releaseLocked and must not be released again.
    state_ = std::exchange(next.state_, nullptr);
}

Node Node::ownerDocument() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    // A document has no owner document.
    if (n->type == XML_DOCUMENT_NODE) {
        return {};
    }
    return wrap(reinterpret_cast<xmlNodePtr>(lock.first().doc));
}

bool Node::hasChildNodes() const {
    Locked lock(*this);
    return children(need(*this)) != nullptr;
}

// Counted afresh at each call by walking the list, so the cost grows with the number of children.
std::size_t Node::childCount() const {
    Locked lock(*this);
    std::size_t count = 0;
    for (xmlNodePtr c = children(need(*this)); c; c = c->next) {
        ++count;
    }
    return count;
}

// Walks from the first child each time, which makes a loop over all indexes quadratic;
// toNextSibling avoids that. An index past the end stops at the null after the last child.
Node Node::childAt(std::size_t index) const {
    Locked lock(*this);
    xmlNodePtr c = children(need(*this));
    for (; c && index > 0; --index) {
        c = c->next;
    }
    return wrap(c);
}

Node Node::appendChild(const Node& child) const {
    // An empty reference means the end of the children.
    return insertBefore(child, Node());
}

// The nodes that a change names are read under their owners' locks: a document node gets a new node with
// each load.
Node Node::insertBefore(const Node& child, const Node& reference) const {
    needState(child);
    // The child may belong to another document, so both owners are locked before either tree is
    // read.
    Locked lock(*this, child);
    xmlNodePtr parent = need(*this);
    xmlNodePtr before =
        reference ? childOf(lock.first(), parent, reference, "the reference node is not a child of this node")
                  : nullptr;
    insert(lock.first(), parent, raw(child), before);
    // The node was moved and not copied, so the caller's own handle stands for it in its new
    // place.
    return child;
}

Node Node::removeChild(const Node& child) const {
    needState(child);
    Locked lock(*this, child);
    // The node is only unlinked; the handle returned still refers to it, and it can be inserted
    // again.
    detach(childOf(lock.first(), need(*this), child, "the node is not a child of this node"));
    return child;
}

Node Node::replaceChild(const Node& child, const Node& old) const {
    needState(child);
    needState(old);
    Locked lock(*this, child);
    xmlNodePtr parent = need(*this);
    // old is not among the locked nodes, which is why childOf compares its owner before reading
    // it.
    xmlNodePtr o = childOf(lock.first(), parent, old, "the node to replace is not a child of this node");
    // A node replaced by itself changes nothing; going on would detach it.
    if (raw(child) == o) {
        return old;
    }
    // old marks the place and so has to stay linked until the new child stands before it. If the
    // insertion throws, old has not been removed.
    insert(lock.first(), parent, raw(child), o);
    detach(o);
    return old;
}

// Cloning a document makes a new one with the same threading and selection settings, and with
// copies of its children only when deep is set. Any other node is copied within its own document
// and stays without a parent.
Node Node::cloneNode(bool deep) const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    if (n->type == XML_DOCUMENT_NODE) {
        const DocState& ds = lock.first();
        Document copy(ds.threading);
        copy.setSelectionLanguage(ds.language);
        copy.setSelectionNamespaces(ds.namespacesText);
        copy.setPreserveWhiteSpace(ds.preserveWhiteSpace);
        if (deep) {
            Locked target(copy.node());
            xmlDocPtr d = target.first().doc;
            for (xmlNodePtr c = n->children; c; c = c->next) {
                // The document type declaration is not carried over to the clone.
                if (c->type == XML_DTD_NODE) {
                    continue;
                }
                xmlNodePtr k = xmlDocCopyNode(c, d, 1);
                if (!k) {
                    throw std::bad_alloc();
                }
                clearPrivate(k);
                linkChild(reinterpret_cast<xmlNodePtr>(d), k, nullptr);
            }
        }
        return copy.node();
    }
    // For libxml2, 1 copies the node with its descendants and 2 only its attributes and
    // namespaces, so even a shallow clone of an element keeps its attributes.
    xmlNodePtr k = xmlDocCopyNode(n, n->doc, deep ? 1 : 2);
    if (!k) {
        throw std::bad_alloc();
    }
    clearPrivate(k);
    return wrap(k);
}

std::optional<std::string> Node::getAttribute(std::string_view name) const {
    Locked lock(*this);
    xmlNodePtr e = needElement(*this);
    if (xmlAttrPtr a = findAttribute(e, name)) {
        // Storage that attributeText may use for its result, so it has to live until the text is
        // copied into the returned string.
        std::string spill;
        return std::string(attributeText(a, spill));
    }
    // libxml2 keeps parsed namespace declarations apart from the attributes, so they are searched
    // under the names they have in the markup: prefix p answers to "xmlns:p", the default one to
    // "xmlns".
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next) {
        const std::string declared = ns->prefix ? "xmlns:" + toString(ns->prefix) : std::string("xmlns");
        if (declared == name) {
            return toString(ns->href);
        }
    }
    return std::nullopt;
}

void Node::setAttribute(std::string_view name, std::string_view value) const {
    // These checks need no tree and are made before the lock is taken.
    refuseNul(name, Errc::InvalidArgument, "the attribute name");
    refuseNul(value, Errc::InvalidArgument, "the attribute value");
    refuseUnreadableDeclaration(name, value);
    Locked lock(*this);
    xmlNodePtr e = needElement(*this);
    if (xmlAttrPtr a = findAttribute(e, name)) {
        // The existing attribute node stays and only its content changes, so handles to it remain
        // attached and its place in the order is kept.
        replaceChildrenWithText(reinterpret_cast<xmlNodePtr>(a), std::string(value));
        return;
    }
    const std::string qname(name);
    // Only a new name needs this check. xmlValidateQName returns 0 for a valid name, and its
    // second argument 0 allows no spaces around it.
    if (xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) {
        throw Error(Errc::InvalidArgument, "\"" + qname + "\" is not a valid attribute name");
    }
    // Made without a value, which is then set as plain text the same way as for an existing
    // attribute.
    xmlAttrPtr a = xmlNewDocProp(e->doc, BAD_CAST qname.c_str(), nullptr);
    if (!a) {
        throw std::bad_alloc();
    }
    replaceChildrenWithText(reinterpret_cast<xmlNodePtr>(a), std::string(value));
    // Linked last, so a failure while the value is set leaves the element unchanged.
    linkAttribute(e, a, nullptr);
}

void Node::removeAttribute(std::string_view name) const {
    Locked lock(*this);
    if (xmlAttrPtr a = findAttribute(needElement(*this), name)) {
        detach(reinterpret_cast<xmlNodePtr>(a));
        // No handle is returned here, unlike removeAttributeNode, so the detached attribute is
        // passed on to collect. A name that is not found changes nothing.
        collect(reinterpret_cast<xmlNodePtr>(a));
    }
}

std::size_t Node::attributeCount() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    std::size_t count = 0;
    // Other kinds of node count zero instead of throwing. Declarations held in nsDef are not
    // counted, although getAttribute finds them.
    if (n->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            ++count;
        }
    }
    return count;
}

Node Node::attributeAt(std::size_t index) const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    if (n->type != XML_ELEMENT_NODE) {
        return {};
    }
    // The order is that of the element's attribute list, and an index past its end leaves a null.
    xmlAttrPtr a = n->properties;
    for (; a && index > 0; --index) {
        a = a->next;
    }
    return wrap(reinterpret_cast<xmlNodePtr>(a));
}

Node Node::attributeNode(std::string_view name) const {
    Locked lock(*this);
    return wrap(reinterpret_cast<xmlNodePtr>(findAttribute(needElement(*this), name)));
}

// Returns the attribute that was replaced, or an empty handle when there was none or when the
// attribute is already on this element.
Node Node::setAttributeNode(const Node& attribute) const {
    needState(attribute);
    Locked lock(*this, attribute);
    xmlNodePtr e = needElement(*this);
    xmlNodePtr a = raw(attribute);
    if (!isAttribute(a)) {
        throw Error(Errc::WrongNodeType, "the node is not an attribute");
    }
    // Tested before the general parent check, which would otherwise refuse the element's own
    // attribute.
    if (a->parent == e) {
        return {};
    }
    if (a->parent) {
        throw Error(Errc::InvalidArgument, "the attribute belongs to another element");
    }
    // A name without a namespace may spell a declaration, so it is held to the same rules as in
    // setAttribute.
    if (!a->ns) {
        std::string spill;
        refuseUnreadableDeclaration(toString(a->name), attributeText(reinterpret_cast<xmlAttrPtr>(a), spill));
    }
    adopt(a, lock.first());
    // Looked up before the new attribute is linked, while the name can only find the one to be
    // replaced.
    xmlAttrPtr old = findAttribute(e, qualifiedName(a));
    linkAttribute(e, reinterpret_cast<xmlAttrPtr>(a), old);
    // The handle is made before the attribute is detached, so the caller can go on using it.
    Node replaced = wrap(reinterpret_cast<xmlNodePtr>(old));
    if (old) {
        detach(reinterpret_cast<xmlNodePtr>(old));
    }
    if (a->ns) {
        declareNamespaces(e);
    }
    return replaced;
}

Node Node::removeAttributeNode(std::string_view name) const {
    Locked lock(*this);
    xmlAttrPtr a = findAttribute(needElement(*this), name);
    // Wrapped while still linked; the handle then refers to the attribute after it has left the
    // element.
    Node removed = wrap(reinterpret_cast<xmlNodePtr>(a));
    if (a) {
        detach(reinterpret_cast<xmlNodePtr>(a));
    }
    return removed;
}

Node Node::ownerElement() const {
    Locked lock(*this);
    xmlNodePtr n = need(*this);
    return isAttribute(n) ? wrap(n->parent) : Node();
}

Node Node::selectSingleNode(std::string_view expression) const {
    Locked lock(*this);
    // The last argument is true here and false in selectNodes: one match is enough for this
    // method.
    const auto found = select(lock.first(), need(*this), expression, true);
    return found.empty() ? Node() : wrap(found.front());
}

NodeList Node::selectNodes(std::string_view expression) const {
    Locked lock(*this);
    const auto found = select(lock.first(), need(*this), expression, false);
    std::vector<Node> nodes;
    nodes.reserve(found.size());
    for (xmlNodePtr n : found) {
        // The handles are made under the same lock as the search, so no change of the tree comes
        // between the two.
        nodes.push_back(wrap(n));
    }
    return NodeList(std::move(nodes));
}

namespace {

// Both copies are made under one lock, which ends with this function; the transformation then runs
// without holding up other users of the two documents.
std::pair<DocPtr, DocPtr> copiesFor(const Node& source, const Node& stylesheet) {
    needState(source);
    needState(stylesheet);
    Locked lock(source, stylesheet);
    return {copyAsDocument(raw(source)), copyAsDocument(raw(stylesheet))};
}

} // namespace

std::string Node::transformNode(const Node& stylesheet) const {
    // transform takes over both copies, so nothing it does to them reaches the original trees.
    auto [source, style] = copiesFor(*this, stylesheet);
    return transform(std::move(source), std::move(style), ResultForm::Text);
}

std::string Node::transformNodeToBytes(const Node& stylesheet) const {
    auto [source, style] = copiesFor(*this, stylesheet);
    return transform(std::move(source), std::move(style), ResultForm::Bytes);
}

void Node::transformNodeToDocument(const Node& stylesheet, Document& output) const {
    // The result is written out as bytes and parsed again by load. The bytes are complete before
    // load begins, and when it returns false its parse error becomes the reason in the exception.
    if (!output.load(transformNodeToBytes(stylesheet))) {
        throw Error(Errc::TransformFailed,
                    "the result is not a well-formed document: " + output.parseError().reason);
    }
}

} // namespace tessaly::xml
