// Fuzz target: selection expressions from outside, in both selection languages of the DOM: the default one,
// whose names match qualified names as written (rewritten to XPath), and XPath with the selection namespaces.
// Input: the expression, then optionally a NUL and a text (both as the COM face passes them: UTF-16 made
// UTF-8). An expression is refused by selectNodes exactly when by selectSingleNode, and selectSingleNode
// finds the first node of selectNodes. The text, quoted by the XPath literal helper, selects the element
// whose attribute holds it, and only elements whose attribute holds it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "support/target.h"
#include "xml/document.h"
#include "xml/node_list.h"
#include "xml/xpath_literal.h"

namespace {

using tessaly::xml::Document;
using tessaly::xml::Node;
using tessaly::xml::NodeList;
using tessaly::xml::SelectionLanguage;

constexpr std::string_view kDocument =
    "<?xml version=\"1.0\"?>"
    "<casperon version=\"3.2.10\" xmlns:s=\"urn:soap\">"
    "<profiledata><profile name=\"Scan to PC\" opcode=\"1\"><property name=\"directory\" type=\"0\">"
    "<value>uri:scan/qvr@@f=7@h=PC01</value><default/></property></profile></profiledata>"
    "<copiers name=\"Copiers\"><copier ip=\"10.0.0.5\" persist=\"false\"><s:status>1</s:status>"
    "<!-- polled --></copier></copiers>"
    "<services><service serviceID=\"ftp\"><users><user name=\"scanner\"/></users></service></services>"
    "<probe/></casperon>";

// Text as it reaches the engine from a BSTR: malformed sequences become U+FFFD.
std::string AsFromBstr(std::string_view bytes) {
    return tessaly::com::toUtf8(tessaly::com::toUtf16(bytes));
}

// The nodes the expression selects, none when it is refused.
std::optional<NodeList> Select(const Node& context, const std::string& expression) {
    std::optional<NodeList> nodes;
    std::optional<Node> single;
    try {
        nodes = context.selectNodes(expression);
    } catch (const std::exception&) {
    }
    try {
        single = context.selectSingleNode(expression);
    } catch (const std::exception&) {
    }
    FUZZ_CHECK(nodes.has_value() == single.has_value(),
               "selectNodes and selectSingleNode disagree on: " + expression);
    if (nodes)
        FUZZ_CHECK(*single == nodes->at(0),
                   "selectSingleNode is not the first node of selectNodes: " + expression);
    return nodes;
}

// Whether the UTF-8 text holds only XML characters: no control characters but tab, line feed and carriage
// return, and neither U+FFFE nor U+FFFF.
bool IsXmlText(const std::string& text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c >= 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }) &&
           text.find("\xEF\xBF\xBE") == std::string::npos && text.find("\xEF\xBF\xBF") == std::string::npos;
}

void CheckLiteral(const Document& document, const std::string& text) {
    const Node probe = document.node().selectSingleNode("/casperon/probe");
    FUZZ_CHECK(probe, "the probe");
    // A literal holds only XML characters: an expression with any other is refused, its meaning unchanged (a
    // NUL cuts it, since texts are NUL-terminated inside the engine).
    if (!IsXmlText(text))
        return;
    probe.setAttribute("name", text);
    const std::string expression = "//*[@name=" + tessaly::xml::quoteXPathLiteral(text) + "]";
    const std::optional<NodeList> nodes = Select(document.node(), expression);
    FUZZ_CHECK(nodes.has_value(), "a quoted literal makes the expression invalid: " + expression);
    bool probeSelected = false;
    for (const Node& node : *nodes) {
        FUZZ_CHECK(node.getAttribute("name") == text,
                   "a quoted literal selects an element whose attribute holds another text: " + expression);
        probeSelected = probeSelected || node == probe;
    }
    FUZZ_CHECK(probeSelected, "a quoted literal does not select the element that holds it: " + expression);
}

Document MakeDocument() {
    Document document;
    FUZZ_CHECK(document.loadXml(kDocument), "the sample document");
    document.setSelectionNamespaces("xmlns:s='urn:soap'");
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Document document = MakeDocument();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\0');
    const std::string expression = AsFromBstr(input.substr(0, end));
    const Node profile = document.node().selectSingleNode("//profile");
    for (SelectionLanguage language : {SelectionLanguage::Pattern, SelectionLanguage::XPath}) {
        document.setSelectionLanguage(language);
        Select(document.node(), expression);
        Select(profile, expression);
        if (end != std::string_view::npos)
            CheckLiteral(document, AsFromBstr(input.substr(end + 1)));
    }
    return 0;
}
