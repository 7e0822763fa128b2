// Documents of the messaging tests: parsed from text, with XPath as their selection language.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "xml/dom.h"

namespace messaging_test {

// Turns text into a document for XPath queries and a node back into text, reporting a failed COM
// call as a test failure. The checks are EXPECT, which lets these value-returning helpers go on,
// so a caller may still get an empty document or a null node.
inline CComPtr<IXMLDOMDocument> ParseDocument(std::string_view text) {
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument2,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    // Set before loading, so that queries on the document are read as XPath and not as the older
    // XSLPattern dialect.
    EXPECT_EQ(document->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(CComBSTR(text), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE) << text;
    return CComPtr<IXMLDOMDocument>(document.p);
}

inline CComPtr<IXMLDOMNode> Select(IXMLDOMNode* context, std::string_view expression) {
    CComPtr<IXMLDOMNode> node;
    EXPECT_EQ(context->selectSingleNode(CComBSTR(expression), &node), S_OK) << expression;
    return node;
}

inline std::string XmlOf(IXMLDOMNode* node) {
    CComBSTR text;
    EXPECT_EQ(node->get_xml(&text), S_OK);
    return text.utf8();
}

} // namespace messaging_test
