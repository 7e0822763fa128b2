/*
 * Finds the nodes an expression selects, by one of two routes. When only the first node is wanted,
 * an XPath expression made of plain child steps is walked directly over the current document, and
 * a closing attribute predicate is answered by the child index. Everything else is compiled by
 * libxml2, cached in the document's state and evaluated in one XPath context that selections
 * share, so whatever an earlier selection left in it must be set anew. Selection namespaces are
 * parsed here too, and reach that context at once if it exists, otherwise when it is created.
 */
#include "selection.h"

#include <algorithm>
#include <memory>
#include <string>

#include <libxml/chvalid.h>
#include <libxml/xmlstring.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "pattern.h"
#include "state.h"
#include "text_checks.h"
#include "xml/error.h"

namespace tessaly::xml::detail {

namespace {

// Keeps libxml2 from printing the error itself; the context's lastError still records it for
// failWith.
void silence(void*, xmlErrorPtr) {}

void registerNamespaces(DocState& ds) {
    // Dropping the earlier prefixes first makes a new set of declarations replace the old one
    // instead of adding to it.
    xmlXPathRegisteredNsCleanup(ds.xpath);
    for (const auto& [prefix, uri] : ds.namespaces) {
        if (xmlXPathRegisterNs(ds.xpath, BAD_CAST prefix.c_str(), BAD_CAST uri.c_str()) != 0) {
            throw std::bad_alloc();
        }
    }
}

xmlXPathContextPtr contextOf(DocState& ds) {
    if (!ds.xpath) {
        ds.xpath = xmlXPathNewContext(ds.doc);
        if (!ds.xpath) {
            throw std::bad_alloc();
        }
        ds.xpath->error = silence;
        // Declarations set before the first selection only wait in ds.namespaces, so they are
        // registered here.
        registerNamespaces(ds);
    }
    return ds.xpath;
}

[[noreturn]] void failWith(xmlXPathContextPtr ctx, std::string_view expression, const char* fallback) {
    std::string reason = ctx->lastError.message ? ctx->lastError.message : fallback;
    // libxml2 ends its messages with a newline, which would split the sentence built below.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
        reason.pop_back();
    }
    throw Error(Errc::InvalidExpression, reason + " in \"" + std::string(expression) + "\"");
}

struct FreeObject {
    void operator()(xmlXPathObjectPtr p) const noexcept { xmlXPathFreeObject(p); }
};

// ASCII letters only, and no colon: a step with any other name fails the simple form and is left
// to libxml2, so being narrow here costs speed, not correctness.
bool nameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool nameChar(char c) {
    return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An absolute path of child steps by plain names, the last perhaps with one predicate comparing a plain
// attribute with a literal: "/casperon/copiers[@name='main']".
struct SimplePath {
    // Views into the expression given to simplePath, which has to outlive the path.
    std::vector<std::string_view> steps;
    std::string_view attribute; // empty without a predicate
    std::string_view value;
};

bool readName(std::string_view& text, std::string_view& name) {
    std::size_t n = 0;
    if (text.empty() || !nameStart(text[0])) {
        return false;
    }
    while (n < text.size() && nameChar(text[n])) {
        ++n;
    }
    name = text.substr(0, n);
    text.remove_prefix(n);
    return true;
}

// Whether the UTF-8 text holds characters of XML only; a literal with any other is left to libxml2, which
// refuses some of them.
bool xmlCharacters(std::string_view text) {
    while (!text.empty()) {
        // Going in, length is the number of bytes that may be read, at most the four of the
        // longest UTF-8 sequence; coming out, it is the number the character took.
        int length = static_cast<int>(std::min<std::size_t>(text.size(), 4));
        const int c = xmlGetUTF8Char(reinterpret_cast<const xmlChar*>(text.data()), &length);
        if (c < 0 || !xmlIsCharQ(c)) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

// For "/casperon/copiers[@name='main']" the loop takes both steps and leaves [@name='main'].
// Without its brackets and @ that is name='main'; readName takes name, and the 7 characters
// ='main' give the value substr(2, 4), main. On false the path may be partly filled and must not
// be used.
bool simplePath(std::string_view text, SimplePath& path) {
    while (!text.empty() && text[0] == '/') {
        text.remove_prefix(1);
        std::string_view step;
        if (!readName(text, step)) {
            return false;
        }
        path.steps.push_back(step);
    }
    if (path.steps.empty()) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    if (text.size() < 6 || text.substr(0, 2) != "[@" || text.back() != ']') {
        return false;
    }
    text.remove_prefix(2);
    text.remove_suffix(1);
    // Three characters at least, so that the two quotes are different ones: in =' the single quote
    // would match itself and size() - 3 would wrap round.
    if (!readName(text, path.attribute) || text.size() < 3 || text[0] != '=' ||
        (text[1] != '\'' && text[1] != '"') || text.back() != text[1]) {
        return false;
    }
    path.value = text.substr(2, text.size() - 3);
    // The same quote inside means more than one literal, as in [@a='b' or @c='d'], which also ends
    // in a quote; libxml2 evaluates that.
    return path.value.find(text[1]) == std::string_view::npos && xmlCharacters(path.value);
}

// In XPath 1.0 a name without a prefix selects only elements in no namespace, so one that stands
// in a default namespace must not match.
bool plainElement(xmlNodePtr n, std::string_view name) {
    return n->type == XML_ELEMENT_NODE && !n->ns && n->name &&
           std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

// The first node the path selects in the document, the last step through the document's child index.
xmlNodePtr firstOnPath(DocState& ds, const SimplePath& path) {
    std::vector<xmlNodePtr> level{reinterpret_cast<xmlNodePtr>(ds.doc)};
    for (std::size_t i = 0; i + 1 < path.steps.size() && !level.empty(); ++i) {
        std::vector<xmlNodePtr> next;
        for (xmlNodePtr parent : level) {
            for (xmlNodePtr c = parent->children; c; c = c->next) {
                if (plainElement(c, path.steps[i])) {
                    next.push_back(c);
                }
            }
        }
        level = std::move(next);
    }
    // The parents are in document order and their subtrees do not overlap, so the first parent
    // with a match holds the first node of the selection.
    for (xmlNodePtr parent : level) {
        if (!path.attribute.empty()) {
            if (xmlNodePtr found = ds.index.find(parent, path.steps.back(), path.attribute, path.value)) {
                return found;
            }
            continue;
        }
        for (xmlNodePtr c = parent->children; c; c = c->next) {
            if (plainElement(c, path.steps.back())) {
                return c;
            }
        }
    }
    return nullptr;
}

} // namespace

std::vector<xmlNodePtr> select(DocState& ds, xmlNodePtr context, std::string_view expression, bool first) {
    // libxml2 takes the expression as a C string, which a NUL would end early.
    refuseNul(expression, Errc::InvalidExpression, "the expression");
    SimplePath path;
    // firstOnPath starts at ds.doc, so a context node in a retired document has to take the other
    // route.
    if (first && ds.language == SelectionLanguage::XPath && context->doc == ds.doc &&
        simplePath(expression, path)) {
        xmlNodePtr found = firstOnPath(ds, path);
        return found ? std::vector<xmlNodePtr>{found} : std::vector<xmlNodePtr>{};
    }
    xmlXPathContextPtr ctx = contextOf(ds);
    ctx->doc = context->doc;
    ctx->node = context;
    // The values of a fresh context: outside a predicate there is no position or size, and
    // position() or last() there is an error.
    ctx->contextSize = -1;
    ctx->proximityPosition = -1;
    xmlResetError(&ctx->lastError);
    // Part of the cache key, because the same text can select different nodes in the two
    // languages.
    const char language = ds.language == SelectionLanguage::XPath ? 'X' : 'P';
    xmlXPathCompExprPtr compiled = ds.expressions.find(language, expression);
    if (!compiled) {
        const std::string text =
            ds.language == SelectionLanguage::XPath ? std::string(expression) : patternToXPath(expression);
        xmlXPathCompExprPtr fresh = xmlXPathCtxtCompile(ctx, BAD_CAST text.c_str());
        if (!fresh) {
            failWith(ctx, expression, "Invalid expression");
        }
        // Cached under the expression as given, not its translation, so a later hit skips
        // patternToXPath as well.
        compiled = ds.expressions.insert(language, expression, fresh);
    }
    // The check after the evaluation takes any recorded error for a failure, so nothing older may
    // be left here.
    xmlResetError(&ctx->lastError);
    std::unique_ptr<xmlXPathObject, FreeObject> result(xmlXPathCompiledEval(compiled, ctx));
    if (!result || ctx->lastError.code != XML_ERR_OK) {
        failWith(ctx, expression, "the expression cannot be evaluated");
    }
    // An expression such as count(//a) evaluates without error, but to a number.
    if (result->type != XPATH_NODESET) {
        throw Error(Errc::NotNodeSet,
                    "the expression \"" + std::string(expression) + "\" does not select a set of nodes");
    }
    std::vector<xmlNodePtr> nodes;
    if (xmlNodeSetPtr set = result->nodesetval) {
        nodes.reserve(first ? 1 : static_cast<std::size_t>(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // A namespace node is really an xmlNs, which shares only the place of its type with
            // xmlNode and cannot be handled as one. Skipping it before the test of first makes
            // first mean the first real node.
            if (n->type == XML_NAMESPACE_DECL) {
                continue;
            }
            nodes.push_back(n);
            if (first) {
                break;
            }
        }
    }
    return nodes;
}

// In xmlns:p='urn:a' the prefix starts at 6, eq is 7, the quotes stand at 8 and 14, and the URI is
// the 5 characters from 9. Blanks are skipped only between declarations: one before the = fails
// the name check, one after it the quote check.
void setSelectionNamespaces(DocState& ds, std::string_view text) {
    std::vector<std::pair<std::string, std::string>> parsed;
    const auto bad = [&] {
        throw Error(Errc::InvalidArgument, "malformed namespace declarations \"" + std::string(text) + "\"");
    };
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
            ++i;
        }
    };
    for (skip(); i < text.size(); skip()) {
        if (text.compare(i, 6, "xmlns:") != 0) {
            bad();
        }
        i += 6;
        const std::size_t eq = text.find('=', i);
        if (eq == text.npos || eq == i) {
            bad();
        }
        std::string prefix(text.substr(i, eq - i));
        i = eq + 1;
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) {
            bad();
        }
        const std::size_t end = text.find(text[i], i + 1);
        if (end == text.npos || xmlValidateNCName(BAD_CAST prefix.c_str(), 0) != 0) {
            bad();
        }
        parsed.emplace_back(std::move(prefix), std::string(text.substr(i + 1, end - i - 1)));
        i = end + 1;
    }
    // Reached only when the whole text has parsed, so malformed text leaves the earlier namespaces
    // in force.
    ds.namespaces = std::move(parsed);
    ds.namespacesText = std::string(text);
    if (ds.xpath) {
        registerNamespaces(ds);
    }
}

} // namespace tessaly::xml::detail
