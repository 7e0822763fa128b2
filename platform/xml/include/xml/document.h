// A DOM document over libxml2.
//
// Loading keeps the XML declaration as the first child (a processing instruction "xml"), drops text nodes
// that hold only white space, and never reads external entities or the network. A failed load leaves the
// document as it was and describes the failure in parseError().
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "xml/node.h"
#include "xml/parse_error.h"

namespace tessaly::xml {

// Free-threaded documents are meant to be shared between threads; both kinds lock per call.
enum class Threading { Apartment, Free };

// Pattern: the default; names in expressions match qualified names literally as written.
// XPath: XPath 1.0, prefixes bound through the selection namespaces.
enum class SelectionLanguage { Pattern, XPath };

class Document {
public:
    explicit Document(Threading threading = Threading::Free);
    // The document that owns this document node.
    static Document fromNode(const Node& documentNode);

    Threading threading() const;
    const Node& node() const noexcept { return node_; }

    // Text that is already decoded: its declaration's encoding is kept as written but not applied.
    bool loadXml(std::string_view utf8);
    // Bytes: a byte order mark, then the declaration's encoding, else UTF-8.
    bool load(std::string_view bytes);
    bool loadFile(const std::filesystem::path& path);
    // What loadXml(source.xml()) loads, for an element or a document of any document: made as a copy of the
    // nodes, without text, where the text would give back just that.
    bool loadCopy(const Node& source);
    // Takes the content of source, which is left empty, the way a load replaces this document's content;
    // handles on source's nodes go with them.
    void takeContent(Document& source);
    ParseError parseError() const;

    std::string xml() const { return node_.xml(); }
    // The bytes of the document in the encoding its declaration names (UTF-8 without one).
    std::string save() const;

    Node documentElement() const;

    Node createElement(std::string_view name) const;
    Node createAttribute(std::string_view name) const;
    Node createNode(NodeType type, std::string_view name, std::string_view namespaceUri) const;
    Node createTextNode(std::string_view text) const;
    Node createComment(std::string_view text) const;
    Node createCDataSection(std::string_view text) const;
    Node createProcessingInstruction(std::string_view target, std::string_view data) const;
    Node createDocumentFragment() const;

    SelectionLanguage selectionLanguage() const;
    void setSelectionLanguage(SelectionLanguage language) const;
    // "xmlns:a='uri' xmlns:b='uri'"; an empty text drops every binding.
    std::string selectionNamespaces() const;
    void setSelectionNamespaces(std::string_view declarations) const;
    bool preserveWhiteSpace() const;
    void setPreserveWhiteSpace(bool preserve) const;

private:
    explicit Document(Node node) : node_(std::move(node)) {}
    Node node_;
};

} // namespace tessaly::xml
