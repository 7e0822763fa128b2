// Drivers bound in the test's apartment to copier elements of a document of the test's own, with the test's
// application object as their parent.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "com/errorinfo.h"
#include "copier_elements.h"
#include "framework/class_factory.h"
#include "test_application.h"
#include "xml/dom.h"
#include "xml_page_driver/mirelto.h"

namespace mirelto::testing {

// The HRESULT of the thread's error information, as the report's text names it ("0x82150600").
inline std::string ReportedCode() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    CComBSTR description;
    info->GetDescription(&description);
    const std::string text = description.utf8();
    const std::size_t at = text.rfind("(0x");
    return at == std::string::npos ? text : text.substr(at + 1, 10);
}

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        application = MakeTestApplication(state);
    }
    void TearDown() override {
        application.Release();
        document.Release();
        CoUninitialize();
    }

    // A document whose copierdata holds the elements.
    void Load(const std::string& copierdata) {
        document.Release();
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->loadXML(CComBSTR(std::string_view("<casperon><copierdata>" + copierdata +
                                                              "</copierdata></casperon>")),
                                    &loaded),
                  S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
    }
    CComPtr<IXMLDOMNode> Node(std::string_view xpath) const {
        CComPtr<IXMLDOMNode> node;
        document->selectSingleNode(CComBSTR(xpath), &node);
        return node;
    }
    std::string Text(std::string_view xpath) const {
        const CComPtr<IXMLDOMNode> node = Node(xpath);
        CComBSTR text;
        if (node)
            node->get_text(&text);
        return text.utf8();
    }
    // The driver class D bound to the copier element at the address, as the copier collection binds it,
    // with the test's application object as its parent unless another is given.
    template <class D = CMirelto>
    HRESULT Bind(std::string_view ip, CComPtr<IVarnoXBCopier>& driver, IUnknown* parent = nullptr) {
        driver.Release();
        const CComPtr<IXMLDOMNode> copier = Node("//copier[@ip='" + std::string(ip) + "']");
        return QVR::CXBClassFactory<D>::CreateXBObject(copier, CComBSTR(u"self::node()"),
                                                       parent ? parent : application.p, FALSE,
                                                       IID_IVarnoXBCopier, reinterpret_cast<void**>(&driver));
    }

    TestApplicationState state;
    CComPtr<IVarnoCasperon> application;
    CComPtr<IXMLDOMDocument> document;
};

} // namespace mirelto::testing
