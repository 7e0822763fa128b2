// Copier drivers in the application object's server process, reached from the test over the session bus: the
// server (with the copier collection stand-in as its XBSDK.VarnoXBCopiers), the property store and the driver
// library registered in the test's data root, and a document of the test's own copiers and host identity.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "XBSDKInternal_proxy.h"
#include "XmlDom.h"
#include "com/comptr.h"
#include "copier_elements.h"
#include "process/server_process.h"
#include "xml/dom.h"
#include "xml/xpath_literal.h"

namespace mirelto::testing {

inline constexpr char kHostId[] = "02000000ab10";

// The FTP service's host identity as a test sets it: property name to value text.
using ServiceValues = std::map<std::string, std::string>;

inline ServiceValues DefaultHost() {
    return {{"hostip", "192.0.2.10"},
            {"prevhostip", "192.0.2.10"},
            {"hostname", "desk"},
            {"prevhostname", "desk"},
            {"hostdomainname", "desk.lan"},
            {"prevhostdomainname", "desk.lan"},
            {"port", "4687"},
            {"prevport", "4687"},
            {"staticIP", "false"},
            {"autoprofileupdate", "true"}};
}

class DriverProcess : public casperon::testing::ServerProcess {
protected:
    void SetUp() override {
        ServerProcess::SetUp();
        tessaly::com::remoting::registerXBSDKInternalMarshalers();
        for (const char* library : {ULVENIC_LIBRARY, MIRELTO_LIBRARY}) {
            const auto registered = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", library});
            ASSERT_EQ(registered.exitCode, 0) << library << registered.err;
        }
    }
    void TearDown() override {
        copiers.Release();
        ServerProcess::TearDown();
    }

    // Starts the server (unless it runs) and replaces its document by its default one with the service's
    // host values, the services' hostid and the copierdata element's content; then the copier collection.
    void Install(std::string_view copierdata, const ServiceValues& host = DefaultHost(),
                 std::string_view hostId = kHostId) {
        if (!application) {
            ASSERT_EQ(Activate(application), S_OK);
        }
        CComPtr<IVarnoXBServices> services;
        CComPtr<IVarnoXBService> service;
        ASSERT_EQ(application->get_Services(&services), S_OK);
        ASSERT_EQ(services->get_Item(CComVariant(u"ftp"), &service), S_OK);
        CComPtr<IXMLDOMDocument> document;
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->loadXML(CComBSTR(std::string_view(DocumentXml())), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
        SetValue(document, "/casperon/services/properties/property[@name='hostid']/value", hostId);
        for (const auto& [name, value] : host)
            SetValue(document,
                     "/casperon/services/service[@serviceID='ftp']/properties/property[@name=" +
                         tessaly::xml::quoteXPathLiteral(name) + "]/value",
                     value);
        CComPtr<IXMLDOMNode> root, old, removed;
        ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon"), &root), S_OK);
        if (root->selectSingleNode(CComBSTR(u"copierdata"), &old) == S_OK && old) {
            ASSERT_EQ(root->removeChild(old, &removed), S_OK);
        }
        CComBSTR xml;
        ASSERT_EQ(document->get_xml(&xml), S_OK);
        std::string text = xml.utf8();
        const std::size_t end = text.rfind("</casperon>");
        ASSERT_NE(end, std::string::npos);
        text.insert(end, "<copierdata>" + std::string(copierdata) + "</copierdata>");
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(tessaly::com::toUtf16(text)));
        CComPtr<IDispatch> made;
        ASSERT_EQ(Create(u"XBSDK.VarnoXBCopiers", u"xbtools_Copiers", made), S_OK);
        copiers.Release();
        ASSERT_EQ(made->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers)), S_OK);
    }

    // The driver of the copier at that address, as the collection makes it.
    HRESULT Driver(std::u16string_view ip, CComPtr<IVarnoXBCopier>& driver) {
        driver.Release();
        return copiers->get_Item(CComVariant(CComBSTR(ip)), &driver);
    }
    CComPtr<IVarnoXBCopier> Copier(std::u16string_view ip) {
        CComPtr<IVarnoXBCopier> driver;
        EXPECT_EQ(Driver(ip, driver), S_OK) << casperon::testing::ErrorText();
        return driver;
    }

    // The document as the server holds it, and the text of what an XPath selects there (empty for nothing).
    CComPtr<IXMLDOMDocument> Document() {
        CComPtr<IXMLDOMDocument> document;
        EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(document->loadXML(CComBSTR(std::string_view(DocumentXml())), &loaded), S_OK);
        return document;
    }
    std::string Text(std::string_view xpath) {
        CComPtr<IXMLDOMNode> node;
        Document()->selectSingleNode(CComBSTR(xpath), &node);
        CComBSTR text;
        if (node)
            node->get_text(&text);
        return text.utf8();
    }
    bool Exists(std::string_view xpath) {
        CComPtr<IXMLDOMNode> node;
        Document()->selectSingleNode(CComBSTR(xpath), &node);
        return node != nullptr;
    }

    CComPtr<IVarnoXBCopiers> copiers;

private:
    static void SetValue(IXMLDOMDocument* document, const std::string& xpath, std::string_view value) {
        CComPtr<IXMLDOMNode> node;
        ASSERT_EQ(document->selectSingleNode(CComBSTR(std::string_view(xpath)), &node), S_OK) << xpath;
        ASSERT_EQ(node->put_text(CComBSTR(value)), S_OK);
    }
};

} // namespace mirelto::testing
