// Copier collections made by the application object in Casperon's process, used from the test over the
// session bus: Casperon's fixture with this library registered as the copier collection beside the property
// store and the drivers, and a document of the test's own copier elements and lists.
#pragma once

#include <string>
#include <string_view>

#include "driver_process.h"

namespace quellin::testing {

using mirelto::testing::CopierXml;
using mirelto::testing::PageText;

// A copier element of CMirelto with its id and the description page of the tests.
inline std::string MireltoCopier(std::string_view ip, std::string_view id) {
    return CopierXml(ip, PageText("copier_utf8.xml"), "id=\"" + std::string(id) + "\"");
}

// A copiers element of that name listing the ids.
inline std::string CopiersXml(std::string_view name, std::initializer_list<std::string_view> ids) {
    std::string xml = "<copiers name=\"" + std::string(name) + "\">";
    for (const std::string_view id : ids)
        xml += "<copieritem id=\"" + std::string(id) + "\"/>";
    return xml + "</copiers>";
}

class CopiersProcess : public mirelto::testing::DriverProcess {
protected:
    void SetUp() override {
        DriverProcess::SetUp();
        const auto registered = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", QUELLIN_LIBRARY});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
    }

    // Starts the server (unless it runs) and puts the copier elements and the lists into its document.
    void Document(std::string_view copierdata, std::string_view lists) {
        if (!application) {
            ASSERT_EQ(Activate(application), S_OK);
        }
        CComPtr<IXMLDOMDocument> document = DriverProcess::Document();
        CComPtr<IXMLDOMNode> root;
        ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/casperon"), &root), S_OK);
        CComPtr<IXMLDOMNodeList> old;
        ASSERT_EQ(root->selectNodes(CComBSTR(u"copierdata | copiers"), &old), S_OK);
        for (CComPtr<IXMLDOMNode> node; old->nextNode(&node) == S_OK && node; node.Release()) {
            CComPtr<IXMLDOMNode> removed;
            ASSERT_EQ(root->removeChild(node, &removed), S_OK);
        }
        CComBSTR xml;
        ASSERT_EQ(document->get_xml(&xml), S_OK);
        std::string text = xml.utf8();
        const std::size_t end = text.rfind("</casperon>");
        ASSERT_NE(end, std::string::npos);
        text.insert(end, "<copierdata>" + std::string(copierdata) + "</copierdata>" + std::string(lists));
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(tessaly::com::toUtf16(text)));
    }

    // The collection of that name, made by the application object.
    CComPtr<IVarnoXBCopiers> Collection(const char16_t* name) {
        CComPtr<IDispatch> made;
        EXPECT_EQ(Create(u"XBSDK.VarnoXBCopiers", name, made), S_OK) << casperon::testing::ErrorText();
        CComPtr<IVarnoXBCopiers> collection;
        if (made)
            made->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&collection));
        return collection;
    }

    static LONG CountOf(IVarnoXBCopiers* collection) {
        LONG count = -1;
        EXPECT_EQ(collection->get_Count(&count), S_OK);
        return count;
    }
    static std::string IpOf(IVarnoXBCopier* copier) {
        CComBSTR ip;
        EXPECT_EQ(copier->get_ip(&ip), S_OK);
        return ip.utf8();
    }
};

} // namespace quellin::testing
