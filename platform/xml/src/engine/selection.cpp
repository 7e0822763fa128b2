#include "selection.h"

#include <memory>
#include <string>

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "pattern.h"
#include "state.h"
#include "text_checks.h"
#include "xml/error.h"

namespace tessaly::xml::detail {

namespace {

void silence(void*, xmlErrorPtr) {}

void registerNamespaces(DocState& ds) {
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
        registerNamespaces(ds);
    }
    return ds.xpath;
}

[[noreturn]] void failWith(xmlXPathContextPtr ctx, std::string_view expression, const char* fallback) {
    std::string reason = ctx->lastError.message ? ctx->lastError.message : fallback;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
        reason.pop_back();
    }
    throw Error(Errc::InvalidExpression, reason + " in \"" + std::string(expression) + "\"");
}

struct FreeObject {
    void operator()(xmlXPathObjectPtr p) const noexcept { xmlXPathFreeObject(p); }
};

} // namespace

std::vector<xmlNodePtr> select(DocState& ds, xmlNodePtr context, std::string_view expression, bool first) {
    refuseNul(expression, Errc::InvalidExpression, "the expression");
    xmlXPathContextPtr ctx = contextOf(ds);
    ctx->doc = context->doc;
    ctx->node = context;
    ctx->contextSize = -1;
    ctx->proximityPosition = -1;
    xmlResetError(&ctx->lastError);
    const char language = ds.language == SelectionLanguage::XPath ? 'X' : 'P';
    xmlXPathCompExprPtr compiled = ds.expressions.find(language, expression);
    if (!compiled) {
        const std::string text =
            ds.language == SelectionLanguage::XPath ? std::string(expression) : patternToXPath(expression);
        xmlXPathCompExprPtr fresh = xmlXPathCtxtCompile(ctx, BAD_CAST text.c_str());
        if (!fresh) {
            failWith(ctx, expression, "Invalid expression");
        }
        compiled = ds.expressions.insert(language, expression, fresh);
    }
    xmlResetError(&ctx->lastError);
    std::unique_ptr<xmlXPathObject, FreeObject> result(xmlXPathCompiledEval(compiled, ctx));
    if (!result || ctx->lastError.code != XML_ERR_OK) {
        failWith(ctx, expression, "the expression cannot be evaluated");
    }
    if (result->type != XPATH_NODESET) {
        throw Error(Errc::NotNodeSet,
                    "the expression \"" + std::string(expression) + "\" does not select a set of nodes");
    }
    std::vector<xmlNodePtr> nodes;
    if (xmlNodeSetPtr set = result->nodesetval) {
        nodes.reserve(first ? 1 : static_cast<std::size_t>(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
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
    ds.namespaces = std::move(parsed);
    ds.namespacesText = std::string(text);
    if (ds.xpath) {
        registerNamespaces(ds);
    }
}

} // namespace tessaly::xml::detail
