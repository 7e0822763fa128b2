#include "parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>

#include "text_nodes.h"
#include "tree.h"

namespace tessaly::xml::detail {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The declaration's text between "<?xml" and "?>", read in whichever of the usual encodings the bytes are.
std::optional<std::string> declaration(std::string_view bytes) {
    std::size_t start = 0;
    std::size_t step = 1;
    const auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(bytes[i]);
    };
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        start = 3;
    } else if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        start = 2, step = 2;
    } else if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
        start = 3, step = 2;
    } else if (bytes.size() >= 4 && at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0) {
        step = 2;
    } else if (bytes.size() >= 4 && at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?') {
        start = 1, step = 2;
    }
    std::string head;
    for (std::size_t i = start; i < bytes.size() && head.size() < 1024; i += step) {
        // A declaration is ASCII: in UTF-16, a code unit whose other byte is not zero means there is none.
        const std::size_t other = start % 2 == 0 ? i + 1 : i - 1;
        if (step == 2 && (other >= bytes.size() || at(other) != 0)) {
            return std::nullopt;
        }
        head.push_back(bytes[i]);
        if (head.size() >= 2 && head.compare(head.size() - 2, 2, "?>") == 0) {
            break;
        }
    }
    if (head.size() < 8 || head.compare(0, 5, "<?xml") != 0 || !isSpace(head[5]) ||
        head.compare(head.size() - 2, 2, "?>") != 0) {
        return std::nullopt;
    }
    std::size_t b = 6;
    std::size_t e = head.size() - 2;
    while (b < e && isSpace(head[b])) {
        ++b;
    }
    while (e > b && isSpace(head[e - 1])) {
        --e;
    }
    // Only what a declaration may hold (names, values, quotes): other bytes are read in another encoding (a
    // shift of UTF-7, say), in which the parser saw something else.
    const auto declared = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(" \t\r\n=\"'._:-", c);
    };
    if (!std::all_of(head.begin() + static_cast<long>(b), head.begin() + static_cast<long>(e), declared)) {
        return std::nullopt;
    }
    return head.substr(b, e - b);
}

// What the parse reports beside the document: its first error, whether some text came in white space alone
// (which may leave text nodes to drop), and the marked elements.
struct ErrorSink {
    std::optional<xmlError> first;
    std::string message;
    bool whiteSpaceText = false;
    MarkedElements marked;
};

void onError(void*, xmlErrorPtr error) {
    if (!error || error->level < XML_ERR_ERROR || !error->ctxt) {
        return;
    }
    auto* sink = static_cast<ErrorSink*>(static_cast<xmlParserCtxtPtr>(error->ctxt)->_private);
    if (!sink || sink->first) {
        return;
    }
    sink->first = *error;
    sink->message = error->message ? error->message : "";
    while (!sink->message.empty() && isSpace(sink->message.back())) {
        sink->message.pop_back();
    }
}

void onCharacters(void* context, const xmlChar* text, int length) {
    auto* sink = static_cast<ErrorSink*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    if (!sink->whiteSpaceText) {
        sink->whiteSpaceText =
            std::all_of(text, text + length, [](xmlChar c) { return isSpace(static_cast<char>(c)); });
    }
    xmlSAX2Characters(context, text, length);
}

// The parser checks the namespace declarations written in a start tag, not those a default of the document
// type adds: these are refused for what a written one would be, so that the text of the document (which
// writes them) loads again. The xml prefix bound to its own name is kept out of the tree, as when written.
void onStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                    const xmlChar** attributes) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    std::vector<const xmlChar*> kept;
    if (ctxt->attsDefault) {
        for (int i = 0; i < namespaceCount; ++i) {
            const xmlChar* declaredPrefix = namespaces[2 * i];
            const xmlChar* declaredUri = namespaces[2 * i + 1];
            if (NamespaceRefusal why = namespaceRefusal(declaredPrefix, declaredUri); !why.reason.empty()) {
                auto* sink = static_cast<ErrorSink*>(ctxt->_private);
                if (!sink->first) {
                    xmlError error{};
                    error.domain = XML_FROM_NAMESPACE;
                    error.code = why.code;
                    error.level = XML_ERR_ERROR;
                    error.line = ctxt->input ? ctxt->input->line : 0;
                    error.int2 = ctxt->input ? ctxt->input->col : 0;
                    sink->first = error;
                    sink->message = std::move(why.reason);
                }
                // Stopping frees the input, which the attributes' values point into: the element is not made.
                xmlStopParser(ctxt);
                return;
            }
            if (!xmlStrEqual(declaredPrefix, BAD_CAST "xml")) {
                kept.insert(kept.end(), {declaredPrefix, declaredUri});
            }
        }
        namespaceCount = static_cast<int>(kept.size() / 2);
        namespaces = kept.data();
    }
    xmlSAX2StartElementNs(context, localname, prefix, uri, namespaceCount, namespaces, attributeCount,
                          defaulted, attributes);
    // Each attribute is five pointers: local name, prefix, URI, value and the value's end.
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * i;
        if (MarkedElements::marks(attribute[0]) && attribute[4] > attribute[3]) {
            if (auto* sink = static_cast<ErrorSink*>(ctxt->_private); sink && ctxt->node) {
                sink->marked.note(ctxt->node);
            }
            break;
        }
    }
}

std::string sourceLine(std::string_view bytes, long line, std::size_t& lineStart) {
    lineStart = 0;
    for (long n = 1; n < line; ++n) {
        const std::size_t next = bytes.find('\n', lineStart);
        if (next == bytes.npos) {
            return {};
        }
        lineStart = next + 1;
    }
    std::size_t end = bytes.find('\n', lineStart);
    if (end == bytes.npos) {
        end = bytes.size();
    }
    std::string text(bytes.substr(lineStart, end - lineStart));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return text;
}

ParseError describe(const ErrorSink& sink, std::string_view bytes) {
    ParseError out;
    const int code = sink.first ? sink.first->code : XML_ERR_INTERNAL_ERROR;
    out.errorCode = static_cast<std::int32_t>(0xC00CE000u + (code > 0 && code < 0xFFF ? code : 0xFFF));
    out.reason = sink.first && !sink.message.empty() ? sink.message : "the document is not well-formed XML";
    if (sink.first && sink.first->line > 0) {
        out.line = sink.first->line;
        out.linePos = sink.first->int2;
        std::size_t lineStart = 0;
        out.srcText = sourceLine(bytes, out.line, lineStart);
        out.filePos = static_cast<long>(lineStart) + (out.linePos > 0 ? out.linePos - 1 : 0);
    }
    return out;
}

} // namespace

NamespaceRefusal namespaceRefusal(const xmlChar* prefix, const xmlChar* uri) {
    const std::string name = prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(prefix)) : "xmlns";
    if (prefix && xmlValidateNCName(prefix, 0) != 0) {
        return {XML_NS_ERR_QNAME, "Failed to parse QName '" + name + "'"};
    }
    if (xmlStrEqual(prefix, BAD_CAST "xmlns")) {
        return {.reason = "redefinition of the xmlns prefix is forbidden"};
    }
    if (xmlStrEqual(prefix, BAD_CAST "xml")) {
        return {.reason =
                    xmlStrEqual(uri, XML_XML_NAMESPACE) ? "" : "xml namespace prefix mapped to wrong URI"};
    }
    if (xmlStrEqual(uri, XML_XML_NAMESPACE)) {
        return {.reason = prefix ? "xml namespace URI mapped to wrong prefix"
                                 : "xml namespace URI cannot be the default namespace"};
    }
    if (xmlStrEqual(uri, BAD_CAST "http://www.w3.org/2000/xmlns/")) {
        return {.reason = "reuse of the xmlns namespace name is forbidden"};
    }
    if (!uri || !*uri) {
        return {.reason = prefix ? name + ": Empty XML namespace is not allowed" : ""};
    }
    xmlURIPtr parsed = xmlParseURI(reinterpret_cast<const char*>(uri));
    if (!parsed) {
        return {XML_WAR_NS_URI, name + ": '" + reinterpret_cast<const char*>(uri) + "' is not a valid URI"};
    }
    xmlFreeURI(parsed);
    return {};
}

Parsed parse(std::string_view bytes, bool decoded, bool preserveWhiteSpace) {
    Parsed result;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) {
        throw std::bad_alloc();
    }
    ErrorSink sink;
    ctxt->_private = &sink;
    ctxt->sax->serror = onError;
    ctxt->sax->characters = onCharacters;
    ctxt->sax->startElementNs = onStartElement;
    ctxt->sax->warning = nullptr;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    // Names go into the document's dictionary and short texts into their nodes: a large document then takes
    // far fewer allocations to build and to free.
    int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_COMPACT;
    if (decoded) {
        options |= XML_PARSE_IGNORE_ENC;
    }
    if (!preserveWhiteSpace) {
        options |= XML_PARSE_NOBLANKS; // most of them never become nodes; the walk below drops the rest
    }
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                 decoded ? "UTF-8" : nullptr, options));
    if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed || sink.first) {
        result.error = describe(sink, bytes);
        return result;
    }
    if (!preserveWhiteSpace && sink.whiteSpaceText) {
        tidyText(reinterpret_cast<xmlNodePtr>(doc.get()), false);
    }
    if (const auto text = declaration(bytes)) {
        xmlNodePtr pi = xmlNewDocPI(doc.get(), BAD_CAST "xml", BAD_CAST text->c_str());
        if (!pi) {
            throw std::bad_alloc();
        }
        linkChild(reinterpret_cast<xmlNodePtr>(doc.get()), pi, doc->children);
    }
    result.doc = std::move(doc);
    result.marked = std::move(sink.marked);
    return result;
}

} // namespace tessaly::xml::detail
