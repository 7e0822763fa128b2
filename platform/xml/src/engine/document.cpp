/*
 * Loads, creates and hands over libxml2 documents behind a state that is reached under its lock. A
 * load parses with the lock released and then swaps the finished tree in through replace; a parse
 * that yields no tree leaves the current one in place and records the error. Handles to nodes
 * outlive such a swap, so a replaced libxml2 document is freed only when no handle counts on it
 * and is otherwise retired. The creating methods check their text before they lock, and return
 * nodes that belong to the document but have no parent yet.
 */
#include "xml/document.h"

#include <climits>
#include <optional>

#include <libxml/parser.h>

#include "file_io.h"
#include "parsed_copy.h"
#include "parser.h"
#include "selection.h"
#include "serializer.h"
#include "state.h"
#include "text_checks.h"
#include "tree.h"
#include "xml/error.h"

namespace tessaly::xml {

using namespace detail;

namespace {

// The libxml2 document is looked up under the lock, since a load in another thread may replace it.
Node create(const Document& d, xmlNodePtr (*make)(xmlDocPtr)) {
    Locked lock(d.node());
    xmlNodePtr n = make(lock.first().doc);
    if (!n) {
        throw std::bad_alloc();
    }
    return wrap(n);
}

std::string checkedName(std::string_view name, const char* what) {
    // Must come before the validation, which reads a C string and would see only the part ahead of
    // a NUL.
    refuseNul(name, Errc::InvalidArgument, "the name");
    std::string text(name);
    // The 0 allows no blanks around the name. "a" and "a:b" pass, "a:b:c" does not, so splitName
    // meets one colon at most.
    if (xmlValidateQName(BAD_CAST text.c_str(), 0) != 0 || text.empty()) {
        throw Error(Errc::InvalidArgument, "\"" + text + "\" is not a valid " + what + " name");
    }
    return text;
}

// "a:b" gives "a" and "b"; "b" gives an empty prefix and "b".
std::pair<std::string, std::string> splitName(const std::string& qname) {
    const std::size_t colon = qname.find(':');
    return colon == qname.npos ? std::pair{std::string(), qname}
                               : std::pair{qname.substr(0, colon), qname.substr(colon + 1)};
}

// A namespace URI is written as it stands (one read from text holds "&#38;" for a "&"): it must be one that a
// parse accepts and reads back as itself.
void refuseUnwritable(const xmlChar* prefix, const std::string& uri) {
    const NamespaceRefusal refused = namespaceRefusal(prefix, BAD_CAST uri.c_str());
    if (!refused.reason.empty()) {
        throw Error(Errc::InvalidArgument, refused.reason);
    }
    // Compares the five characters from each "&" on: "a&#38;b" passes, while "a&b" and "a&amp;b"
    // are refused.
    for (std::size_t at = uri.find('&'); at != uri.npos; at = uri.find('&', at + 1)) {
        if (uri.compare(at, 5, "&#38;") != 0) {
            throw Error(Errc::InvalidArgument,
                        "the namespace URI \"" + uri + "\" holds a \"&\" not written \"&#38;\"");
        }
    }
}

// Puts a new libxml2 document in place of the current one, with the marked elements of its tree as it is.
// Nodes of the old one that are held stay usable, detached; the rest is freed.
void replace(DocState& ds, DocPtr doc, std::optional<MarkedElements> marked = std::nullopt) {
    // The indexes point into the tree that is about to be taken apart.
    ds.index.clear();
    xmlDocPtr old = ds.doc;
    for (xmlNodePtr c = old->children; c;) {
        // Read ahead, because c is unlinked and perhaps freed before the loop goes on.
        xmlNodePtr next = c->next;
        // A DTD node stays with the old document and is freed along with it.
        if (c->type != XML_DTD_NODE) {
            detach(c);
            collect(c);
        }
        c = next;
    }
    // held counts handles by libxml2 document. Nodes still held refer to the old document, so it
    // has to outlive them.
    if (ds.held.contains(old)) {
        ds.retired.push_back(old);
    } else {
        xmlFreeDoc(old);
    }
    ds.doc = doc.release();
    ds.doc->_private = &ds;
    // The handle of the document node is pointed at the new document, so that existing Document
    // objects go on working after a load.
    if (ds.docNode) {
        ds.docNode->node = reinterpret_cast<xmlNodePtr>(ds.doc);
    }
    ds.parseError = {};
    ds.marks.replaced(ds.doc, std::move(marked));
}

// On failure only parseError changes and the old tree stays. On success replace clears parseError,
// so whatever parsed.error holds, such as the url, is dropped.
bool install(DocState& ds, Parsed parsed) {
    if (!parsed.doc) {
        ds.parseError = std::move(parsed.error);
        return false;
    }
    replace(ds, std::move(parsed.doc), std::move(parsed.marked));
    return true;
}

// Locks twice, once to read the setting and once to install, so that other threads can use the
// document during the parse. A setting changed in between takes effect with the next load, and of
// two loads at once the last to install wins.
bool loadInto(const Document& d, std::string_view bytes, bool decoded, std::string url) {
    bool preserve = false;
    {
        Locked lock(d.node());
        preserve = lock.first().preserveWhiteSpace;
    }
    Parsed parsed;
    // libxml2 takes sizes as int, so longer input is reported as a parse error without being
    // parsed.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        parsed.error.errorCode = static_cast<std::int32_t>(0xC00CEFFFu);
        parsed.error.reason = "the document is too large";
    } else {
        parsed = parse(bytes, decoded, preserve);
    }
    parsed.error.url = std::move(url);
    Locked lock(d.node());
    return install(lock.first(), std::move(parsed));
}

} // namespace

// Starts with an empty libxml2 document, so that the other methods find one before anything is
// loaded.
Document::Document(Threading threading) {
    auto ds = std::make_shared<DocState>(threading);
    std::lock_guard lock(ds->mutex);
    ds->doc = newDoc(*ds);
    ds->marks.replaced(ds->doc, MarkedElements()); // nothing to mark yet
    node_ = wrap(reinterpret_cast<xmlNodePtr>(ds->doc));
}

Document Document::fromNode(const Node& documentNode) {
    if (!documentNode || documentNode.type() != NodeType::Document) {
        throw Error(Errc::WrongNodeType, "the node is not a document");
    }
    return Document(documentNode);
}

Threading Document::threading() const {
    Locked lock(node_);
    return lock.first().threading;
}

bool Document::loadXml(std::string_view utf8) {
    return loadInto(*this, utf8, true, {});
}

bool Document::load(std::string_view bytes) {
    return loadInto(*this, bytes, false, {});
}

// A file that cannot be read gives false and a parseError, as malformed content does, rather than
// an exception; the current tree stays.
bool Document::loadFile(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = readFile(path);
    } catch (const Error& e) {
        Locked lock(node_);
        ParseError& error = lock.first().parseError;
        // Emptied first, so that no detail of an earlier failure is mixed with this one.
        error = {};
        error.errorCode = static_cast<std::int32_t>(0x80070002u); // the file cannot be found or read
        error.reason = e.what();
        error.url = path.string();
        return false;
    }
    return loadInto(*this, bytes, false, path.string());
}

// Copies the nodes directly where copiesAsParsed finds that this equals a parse, and otherwise
// writes source out and parses the text. Either way the copy is complete before the old tree is
// replaced, so source may lie in this very document.
bool Document::loadCopy(const Node& source) {
    if (!source) {
        throw Error(Errc::InvalidArgument, "no node");
    }
    Parsed copy;
    {
        // Both documents are locked for the copying only; the block ends before the steps below
        // take locks of their own.
        Locked lock(node_, source);
        xmlNodePtr original = raw(source);
        CopyFindings found;
        if (copiesAsParsed(original, found)) {
            copy = parsedCopy(original, lock.first().preserveWhiteSpace, found);
        }
    }
    if (!copy.doc) {
        return loadXml(source.xml());
    }
    Locked lock(node_);
    return install(lock.first(), std::move(copy));
}

// Moves the tree without copying and leaves source with an empty document. Handles to nodes in the
// tree move with it, while handles to detached nodes stay with source.
void Document::takeContent(Document& source) {
    Locked lock(node_, source.node_);
    DocState& to = lock.first();
    DocState& from = lock.second();
    // Taking from itself would empty the document and then replace it, so it is a no-op.
    if (&to == &from) {
        return;
    }
    // Made before anything is taken, so that a failure here leaves both documents as they were.
    xmlDocPtr emptied = newDoc(from);
    DocPtr taken(from.doc);
    // The marks are taken before source's are reset for its empty document.
    std::optional<MarkedElements> marked = from.marks.take(taken.get());
    from.marks.replaced(emptied, MarkedElements());
    from.doc = emptied;
    from.index.clear();
    if (from.docNode) {
        from.docNode->node = reinterpret_cast<xmlNodePtr>(from.doc);
    }
    const long* found = from.held.find(taken.get());
    const long handles = found ? *found : 0;
    // Compares the handles found in the tree with all those counted on the document. With 5
    // counted and 3 in the tree, moved is 3 and the tree has to go into a fresh document: 3 are
    // then counted there and 2 stay with the old one.
    const long moved = moveHandles(reinterpret_cast<xmlNodePtr>(taken.get()), to, handles);
    if (moved == handles) {
        // Every held node is in the tree: the whole libxml2 document changes hands.
        from.held.erase(taken.get());
        // An entry of zero would make a later replace retire the document instead of freeing it,
        // as it asks only whether an entry exists.
        if (moved > 0) {
            to.held[taken.get()] += moved;
        }
        taken->_private = &to;
        replace(to, std::move(taken), std::move(marked));
        return;
    }
    // Held nodes out of the tree stay with source's document: the tree moves into a new one.
    DocPtr fresh(newDoc(to));
    for (xmlNodePtr c = taken->children; c;) {
        // Unlinking clears c->next.
        xmlNodePtr next = c->next;
        if (c->type != XML_DTD_NODE) {
            xmlUnlinkNode(c);
            // Adopting moves the node's strings and namespaces over to the fresh document; the
            // nodes keep their addresses, so the handles and marks stay valid.
            if (xmlDOMWrapAdoptNode(nullptr, taken.get(), c, fresh.get(), nullptr, 0) != 0) {
                throw std::bad_alloc();
            }
            linkChild(reinterpret_cast<xmlNodePtr>(fresh.get()), c, nullptr);
        }
        c = next;
    }
    if (moved > 0) {
        to.held[fresh.get()] += moved;
    }
    from.held[taken.get()] -= moved;
    // Kept, not freed, for the detached nodes that source's handles still refer to.
    from.retired.push_back(taken.release());
    replace(to, std::move(fresh), std::move(marked)); // the same nodes
}

ParseError Document::parseError() const {
    Locked lock(node_);
    return lock.first().parseError;
}

std::string Document::save() const {
    Locked lock(node_);
    return documentBytes(lock.first().doc);
}

Node Document::documentElement() const {
    Locked lock(node_);
    return wrap(xmlDocGetRootElement(lock.first().doc));
}

Node Document::createElement(std::string_view name) const {
    return createNode(NodeType::Element, name, {});
}

Node Document::createAttribute(std::string_view name) const {
    return createNode(NodeType::Attribute, name, {});
}

// For text, CDATA and comments name is the content, for a processing instruction its target;
// namespaceUri counts only for elements and attributes.
Node Document::createNode(NodeType type, std::string_view name, std::string_view namespaceUri) const {
    switch (type) {
    case NodeType::Element:
    case NodeType::Attribute:
        break;
    case NodeType::Text:
        return createTextNode(name);
    case NodeType::CDataSection:
        return createCDataSection(name);
    case NodeType::Comment:
        return createComment(name);
    case NodeType::ProcessingInstruction:
        return createProcessingInstruction(name, {});
    case NodeType::DocumentFragment:
        return createDocumentFragment();
    default:
        throw Error(Errc::InvalidArgument, "nodes of this kind cannot be created");
    }
    const std::string qname = checkedName(name, type == NodeType::Element ? "element" : "attribute");
    refuseNul(namespaceUri, Errc::InvalidArgument, "the namespace URI");
    const std::string uri(namespaceUri);
    const auto [prefix, local] = splitName(qname);
    const bool qualified = !uri.empty();
    // With a URI, "a:b" is stored as "b" and the prefix goes into the namespace. Without one,
    // "a:b" is kept whole as the name of a node in no namespace.
    const xmlChar* stored = BAD_CAST(qualified ? local.c_str() : qname.c_str());
    const xmlChar* prefixText = prefix.empty() ? nullptr : BAD_CAST prefix.c_str();
    if (qualified) {
        refuseUnwritable(prefixText, uri);
    }
    Locked lock(node_);
    xmlDocPtr doc = lock.first().doc;
    if (type == NodeType::Element) {
        xmlNodePtr e = xmlNewDocNode(doc, nullptr, stored, nullptr);
        if (!e) {
            throw std::bad_alloc();
        }
        // Wrapped before the namespace is made, so that the element has an owner if that step
        // throws.
        Node held = wrap(e);
        if (qualified) {
            // The xml prefix is bound without a declaration.
            xmlNsPtr ns = xmlStrEqual(prefixText, BAD_CAST "xml")
                              ? xmlSearchNs(doc, e, prefixText)
                              : xmlNewNs(e, BAD_CAST uri.c_str(), prefixText);
            if (!ns) {
                throw std::bad_alloc();
            }
            xmlSetNs(e, ns);
        }
        return held;
    }
    xmlAttrPtr a = xmlNewDocProp(doc, stored, nullptr);
    if (!a) {
        throw std::bad_alloc();
    }
    if (qualified) {
        // An attribute cannot carry a declaration of its own, so its namespace comes from the
        // document.
        a->ns = documentNamespace(doc, BAD_CAST uri.c_str(), prefixText);
    }
    return wrap(reinterpret_cast<xmlNodePtr>(a));
}

Node Document::createTextNode(std::string_view text) const {
    refuseNul(text, Errc::InvalidArgument, "the text");
    const std::string copy(text);
    Locked lock(node_);
    xmlNodePtr n = xmlNewDocTextLen(lock.first().doc, BAD_CAST copy.data(), static_cast<int>(copy.size()));
    if (!n) {
        throw std::bad_alloc();
    }
    return wrap(n);
}

Node Document::createComment(std::string_view text) const {
    refuseNul(text, Errc::InvalidArgument, "the text");
    // XML forbids both "a--b" and "a-" as comment text. The empty test guards back().
    if (text.find("--") != text.npos || (!text.empty() && text.back() == '-')) {
        throw Error(Errc::InvalidArgument, "a comment cannot hold \"--\" or end with \"-\"");
    }
    const std::string copy(text);
    Locked lock(node_);
    xmlNodePtr n = xmlNewDocComment(lock.first().doc, BAD_CAST copy.c_str());
    if (!n) {
        throw std::bad_alloc();
    }
    return wrap(n);
}

Node Document::createCDataSection(std::string_view text) const {
    refuseNul(text, Errc::InvalidArgument, "the text");
    const std::string copy(text);
    Locked lock(node_);
    xmlNodePtr n = xmlNewCDataBlock(lock.first().doc, BAD_CAST copy.data(), static_cast<int>(copy.size()));
    if (!n) {
        throw std::bad_alloc();
    }
    return wrap(n);
}

Node Document::createProcessingInstruction(std::string_view target, std::string_view data) const {
    refuseNul(target, Errc::InvalidArgument, "the target");
    refuseNul(data, Errc::InvalidArgument, "the data");
    const std::string name(target);
    // A target may hold no colon, so "a:b" is refused here though it would do as an element name.
    if (xmlValidateNCName(BAD_CAST name.c_str(), 0) != 0 || name.empty()) {
        throw Error(Errc::InvalidArgument, "\"" + name + "\" is not a valid processing instruction target");
    }
    // "?>" would end the instruction early once written out.
    if (data.find("?>") != data.npos) {
        throw Error(Errc::InvalidArgument, "a processing instruction cannot hold \"?>\"");
    }
    const std::string copy(data);
    Locked lock(node_);
    xmlNodePtr n = xmlNewDocPI(lock.first().doc, BAD_CAST name.c_str(), BAD_CAST copy.c_str());
    if (!n) {
        throw std::bad_alloc();
    }
    return wrap(n);
}

Node Document::createDocumentFragment() const {
    return create(*this, xmlNewDocFragment);
}

SelectionLanguage Document::selectionLanguage() const {
    Locked lock(node_);
    return lock.first().language;
}

// Const like the other setters here: it changes the state shared through the node, not this
// object.
void Document::setSelectionLanguage(SelectionLanguage language) const {
    Locked lock(node_);
    lock.first().language = language;
}

std::string Document::selectionNamespaces() const {
    Locked lock(node_);
    return lock.first().namespacesText;
}

void Document::setSelectionNamespaces(std::string_view declarations) const {
    Locked lock(node_);
    // Needs the qualifier, since the member of the same name hides the function.
    detail::setSelectionNamespaces(lock.first(), declarations);
}

bool Document::preserveWhiteSpace() const {
    Locked lock(node_);
    return lock.first().preserveWhiteSpace;
}

// Applies to loads begun afterwards; the present tree is not touched.
void Document::setPreserveWhiteSpace(bool preserve) const {
    Locked lock(node_);
    lock.first().preserveWhiteSpace = preserve;
}

} // namespace tessaly::xml
