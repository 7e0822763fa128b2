// Copier elements of the tests: a description page read as the XML validator keeps it (parsed, then saved
// back to text), and the copier element that stores it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "framework/stored_text.h"
#include "testsupport/xml_text.h"
#include "xml/dom.h"

namespace mirelto::testing {

inline constexpr char kMireltoGuid[] = "{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}";

// The page file of the tests (pages/<name>) parsed in the encoding it declares and saved back to text.
inline std::string PageText(std::string_view name) {
    CComPtr<IXMLDOMDocument> page;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&page)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const std::string path = std::string(MIRELTO_TEST_PAGES) + "/" + std::string(name);
    EXPECT_EQ(page->load(CComVariant(CComBSTR(std::string_view(path))), &loaded), S_OK) << path;
    EXPECT_EQ(loaded, VARIANT_TRUE) << path;
    CComBSTR xml;
    page->get_xml(&xml);
    return xml.utf8();
}

// The text as the content of CDATA sections: a "]]>" inside is split between two of them.
inline std::string Cdata(std::string_view text) {
    std::string out = "<![CDATA[";
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find("]]>", at);
        if (end == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, end + 2 - at);
        out += "]]><![CDATA[";
        at = end + 2;
    }
    return out + "]]>";
}

using tessaly::testing::xmlEscaped;

// A copier element of the driver class: attributes as given (without ip and GUID), the page in configxml
// (none for an empty page) and the further children.
inline std::string CopierXml(std::string_view ip, std::string_view page, std::string_view attributes = {},
                             std::string_view children = {}, std::string_view guid = kMireltoGuid) {
    std::string xml = "<copier ip=\"" + xmlEscaped(ip) + "\" GUID=\"" + std::string(guid) + "\" " +
                      std::string(attributes) + ">";
    if (!page.empty())
        xml += "<configxml persist=\"true\">" + Cdata(page) + "</configxml>";
    return xml + std::string(children) + "</copier>";
}

// Children of a copier element addressed by its address: this PC's profiles by name and opcode, each a
// desktop profile to the folder "scan" of 192.0.2.10:4687.
inline std::string ProfileChildren(const std::vector<std::pair<std::string, std::string>>& profiles) {
    std::string children = "<properties><property name=\"copieraddressing\" type=\"INTEGER\"><value>1</value>"
                           "</property></properties><profiles>";
    for (const auto& [name, opcode] : profiles) {
        children += "<profile name=\"" + xmlEscaped(name) + "\" opcode=\"" + opcode +
                    "\" profiletype=\"DESKTOP\"><properties>";
        for (const auto& [property, value] : {std::pair{"initial", "S"}, std::pair{"directory", "scan"},
                                              std::pair{"host", "192.0.2.10"}, std::pair{"port", "4687"}})
            children += std::string("<property name=\"") + property + "\" type=\"STRING\"><value>" +
                        QVR::EncodeStoredText(value) + "</value></property>";
        children += "</properties></profile>";
    }
    return children + "</profiles>";
}

} // namespace mirelto::testing
