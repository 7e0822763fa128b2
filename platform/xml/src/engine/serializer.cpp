/*
 * Writes nodes and documents as XML through libxml2's save functions. Both xmlText and
 * documentBytes end in save and differ in the encoding they ask for: the first takes UTF-8, the
 * second what declaredEncoding reads from the document. The XML declaration is an ordinary
 * processing instruction at the head of the tree, so it is written as a node and libxml2 is told
 * not to add its own. A save changes DTD defaults in the tree while it runs and puts them back at
 * its end.
 */
#include "serializer.h"

#include <list>
#include <memory>
#include <string_view>
#include <tuple>

#include <libxml/xmlsave.h>

#include "parser.h"
#include "tree.h"
#include "xml/error.h"

namespace tessaly::xml::detail {

namespace {

struct FreeBuffer {
    void operator()(xmlBufferPtr b) const noexcept { xmlBufferFree(b); }
};

// libxml2 keeps a DTD's attribute default as read, references and all, but for "&lt;", which it holds as
// '<' and writes so: the text would not read back. For as long as a save runs (under the document's lock),
// such defaults hold their escaped text.
class EscapedDefaults {
public:
    // Only a document, a DTD or a single attribute declaration can write such defaults; for other
    // nodes nothing is swapped.
    explicit EscapedDefaults(xmlNodePtr node) {
        if (node->type == XML_DOCUMENT_NODE)
            escapeAll(reinterpret_cast<xmlNodePtr>(reinterpret_cast<xmlDocPtr>(node)->intSubset));
        else if (node->type == XML_DTD_NODE)
            escapeAll(node);
        else if (node->type == XML_ATTRIBUTE_DECL)
            escape(reinterpret_cast<xmlAttributePtr>(node));
    }
    // Runs before swapped_ is destroyed, so no declaration is left pointing at a freed text, and
    // libxml2 gets back the strings it owns.
    ~EscapedDefaults() {
        for (auto& [decl, original, escaped] : swapped_)
            decl->defaultValue = original;
    }
    EscapedDefaults(const EscapedDefaults&) = delete;
    EscapedDefaults& operator=(const EscapedDefaults&) = delete;

private:
    void escapeAll(xmlNodePtr dtd) {
        for (xmlNodePtr c = dtd ? dtd->children : nullptr; c; c = c->next)
            if (c->type == XML_ATTRIBUTE_DECL)
                escape(reinterpret_cast<xmlAttributePtr>(c));
    }
    void escape(xmlAttributePtr decl) {
        if (!decl->defaultValue)
            return;
        const std::string_view value(reinterpret_cast<const char*>(decl->defaultValue));
        if (value.find('<') == value.npos)
            return;
        std::string text;
        // Only < is replaced, a<b becoming a&lt;b; an & here already begins a reference, and
        // escaping it would change the value.
        for (const char c : value)
            text += c == '<' ? std::string_view("&lt;") : std::string_view(&c, 1);
        auto& [d, original, escaped] = swapped_.emplace_back(decl, decl->defaultValue, std::move(text));
        // The pointer is taken only after the text has moved into the list, since a short string
        // keeps its characters inside the object and moving it changes their address.
        d->defaultValue = BAD_CAST escaped.c_str();
    }

    // A list: the escaped texts stay where they are while more are added.
    std::list<std::tuple<xmlAttributePtr, const xmlChar*, std::string>> swapped_;
};

std::string save(xmlNodePtr node, const char* encoding) {
    // Stands before everything that can throw, so the defaults are restored on each way out.
    const EscapedDefaults escaped(node);
    std::unique_ptr<xmlBuffer, FreeBuffer> buffer(xmlBufferCreate());
    if (!buffer) {
        throw std::bad_alloc();
    }
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buffer.get(), encoding, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!ctxt) {
        throw Error(Errc::Io, std::string("cannot write the encoding ") + encoding);
    }
    const long written = node->type == XML_DOCUMENT_NODE ? xmlSaveDoc(ctxt, reinterpret_cast<xmlDocPtr>(node))
                                                         : xmlSaveTree(ctxt, node);
    // Closing flushes the output into the buffer and frees ctxt, so it comes first in the test and
    // runs even when the write failed.
    if (xmlSaveClose(ctxt) < 0 || written < 0) {
        throw Error(Errc::Io, std::string("cannot write the document as ") + encoding);
    }
    // The length is passed because an encoding such as UTF-16 puts zero bytes in the output.
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

// Asks only whether an ancestor declares a namespace, not whether the element uses it; a needless
// yes costs a copy and nothing else.
bool borrowsNamespaces(xmlNodePtr element) {
    for (xmlNodePtr a = element->parent; a; a = a->parent) {
        if (a->type == XML_ELEMENT_NODE && a->nsDef) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string xmlText(xmlNodePtr node) {
    // Saved in place, <p:b/> with its xmlns:p on the parent would come out with an undeclared
    // prefix.
    if (node->type == XML_ELEMENT_NODE && borrowsNamespaces(node)) {
        // A copy declares the namespaces it uses from its ancestors.
        DocPtr scratch(xmlNewDoc(BAD_CAST "1.0"));
        xmlNodePtr copy = scratch ? xmlDocCopyNode(node, scratch.get(), 1) : nullptr;
        if (!copy) {
            throw std::bad_alloc();
        }
        linkChild(reinterpret_cast<xmlNodePtr>(scratch.get()), copy, nullptr);
        return save(copy, "UTF-8");
    }
    std::string text = save(node, "UTF-8");
    // libxml2 writes an attribute with the space that parts it from what precedes it in a tag, so
    // id="1" arrives with a leading blank.
    if (node->type == XML_ATTRIBUTE_NODE && !text.empty() && text.front() == ' ') {
        text.erase(0, 1);
    }
    return text;
}

// In version="1.0" encoding="UTF-16" the word is found at 14, the = at 22 and the quotes at 23 and
// 30, which gives the 6 characters from 24. A missing =, quote or closing quote counts as no
// encoding named.
std::string declaredEncoding(xmlDocPtr doc) {
    xmlNodePtr first = doc->children;
    if (!first || first->type != XML_PI_NODE || !xmlStrEqual(first->name, BAD_CAST "xml") ||
        !first->content) {
        return {};
    }
    const std::string data(reinterpret_cast<const char*>(first->content));
    const std::size_t at = data.find("encoding");
    if (at == data.npos) {
        return {};
    }
    std::size_t i = data.find('=', at);
    if (i == data.npos) {
        return {};
    }
    ++i;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) {
        ++i;
    }
    if (i >= data.size() || (data[i] != '"' && data[i] != '\'')) {
        return {};
    }
    const std::size_t end = data.find(data[i], i + 1);
    return end == data.npos ? std::string() : data.substr(i + 1, end - i - 1);
}

std::string documentBytes(xmlDocPtr doc) {
    const std::string encoding = declaredEncoding(doc);
    // The name comes from the document, so it may be one libxml2 cannot write; save then throws
    // Errc::Io.
    return save(reinterpret_cast<xmlNodePtr>(doc), encoding.empty() ? "UTF-8" : encoding.c_str());
}

} // namespace tessaly::xml::detail
