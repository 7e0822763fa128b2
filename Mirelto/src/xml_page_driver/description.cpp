// The copier's description page: its stored copy (configxml), the parsed document, and what the driver
// reads from it: the layout version, the FTP log-in, the DNS servers and the profile page.
#include <clocale>
#include <cstdlib>

#include <locale.h>

#include "com/comvariant.h"
#include "framework/attributes.h"
#include "framework/casperon_config.h"
#include "messaging/xml_property_helpers.h"
#include "xml/dom.h"
#include "xml/xpath_literal.h"
#include "xml_page_driver/mirelto.h"

namespace mirelto {

using tessaly::com::throwIfFailed;

namespace {

// The namespace of the page's USER and PASSWORD fields of the FTP log-in.
std::string FtpLoginNamespace() {
    // The urn is the default handed to the configuration read, so an installation can name another
    // namespace without a change to the code.
    std::string uri;
    QVR::ReadCasperonConfigValue("copier/ftploginnamespace", uri, "urn:tessaly:copier:ftp-login");
    return uri;
}

// A path without a match is no failure: selectSingleNode answers S_FALSE, which passes
// throwIfFailed, and the result is empty. A missing element therefore looks the same as an empty
// one.
std::string SelectedText(IXMLDOMNode* node, const std::u16string& xpath) {
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(node->selectSingleNode(CComBSTR(xpath), &found));
    CComBSTR text;
    if (found)
        throwIfFailed(found->get_text(&text));
    return text.utf8();
}

// The page as it was stored: the data of the element's sections in order (the element's text would lose
// the white space at its ends).
CComBSTR StoredPage(IXMLDOMNode* stored) {
    CComBSTR page(u"");
    CComPtr<IXMLDOMNodeList> sections;
    throwIfFailed(stored->get_childNodes(&sections));
    // The pointer is released after each round, because nextNode writes into it and would
    // otherwise overwrite a reference still held. There can be several sections, since a text
    // containing ]]> does not fit into a single CDATA section.
    for (CComPtr<IXMLDOMNode> section; sections && sections->nextNode(&section) == S_OK && section;
         section.Release()) {
        CComVariant data;
        throwIfFailed(section->get_nodeValue(&data));
        // Nodes without a value of their own, such as elements, do not give a VT_BSTR and are
        // passed over.
        if (data.vt == VT_BSTR)
            throwIfFailed(page.Append(tessaly::com::view(data.bstrVal)));
    }
    return page;
}

// The leading decimal number of the text as the C library reads it in the "C" locale; 0 without one.
double LeadingNumber(const std::string& text) {
    // strtod follows the locale of the process, and one with a decimal comma would read "2.5" as
    // 2. The locale object is made once and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, c);
}

} // namespace

// Null both when no document is loaded and when the document has no root, so callers test the
// result and not m_spDescription.
CComPtr<IXMLDOMElement> CMirelto::DescriptionRoot() const {
    CComPtr<IXMLDOMElement> root;
    if (m_spDescription)
        throwIfFailed(m_spDescription->get_documentElement(&root));
    return root;
}

// Parses the stored page into m_spDescription. The old document is dropped first, so a failure
// never leaves an earlier page in use. Errors of the COM calls can leave as exceptions, which the
// caller has to catch.
BOOL CMirelto::LoadDescriptionDocument() {
    m_spDescription.Release();
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return FALSE;
    CComPtr<IXMLDOMNode> stored;
    throwIfFailed(copier->selectSingleNode(CComBSTR(u"configxml"), &stored));
    const CComBSTR text = stored ? StoredPage(stored) : CComBSTR();
    if (text.Length() == 0)
        return FALSE;
    if (FAILED(tessaly::xml::createDomDocument(CLSID_DOMDocumentVersionIndependent, IID_IXMLDOMDocument2,
                                               reinterpret_cast<void**>(&m_spDescription))))
        return FALSE;
    // MSXML 3 defaults to its older pattern language, which does not know local-name() and
    // namespace-uri(), used by HasFtpLoginUser.
    throwIfFailed(m_spDescription->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Ill-formed text gives S_FALSE, which counts as success for FAILED, hence the comparison with
    // S_OK.
    if (m_spDescription->loadXML(text, &loaded) != S_OK || loaded != VARIANT_TRUE)
        return FALSE;
    return DescriptionRoot() ? TRUE : FALSE;
}

// Gives 0 without a document, without the attribute or on an error, so a caller cannot tell these
// from a version of 0.
double CMirelto::GetHalvernVersion() {
    try {
        const CComPtr<IXMLDOMElement> root = DescriptionRoot();
        return root ? LeadingNumber(QVR::GetAttributeValue(root, "halvernver")) : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

BOOL CMirelto::HasFtpLoginUser() {
    try {
        const CComPtr<IXMLDOMElement> root = DescriptionRoot();
        if (!root)
            return FALSE;
        // Matching by local name and namespace finds the field under any prefix the page uses and
        // needs no prefix declared on the document.
        CComPtr<IXMLDOMNode> user;
        throwIfFailed(
            root->selectSingleNode(CComBSTR("HTTPPROFILE/ADD/*[local-name()='USER' and namespace-uri()=" +
                                            tessaly::xml::quoteXPathLiteral(FtpLoginNamespace()) + "]"),
                                   &user));
        return user ? TRUE : FALSE;
    } catch (const std::exception&) {
        return FALSE;
    }
}

// With revalidate the copier must first validate at its current address. If that fails, or the
// address cannot be read, the status becomes unknown and the stored servers stay as they are.
void CMirelto::ReadDnsSettings(BOOL revalidate) {
    try {
        if (revalidate) {
            CComBSTR ip;
            HRESULT hr = get_ip(&ip);
            if (SUCCEEDED(hr))
                hr = ValidateCopier(ip);
            if (FAILED(hr)) {
                SetStatusUnknown();
                return;
            }
        }
        const CComPtr<IXMLDOMElement> root = DescriptionRoot();
        if (!root)
            return;
        // A server the page does not name is passed on as empty text.
        StoreDnsServers(SelectedText(root, u"SETUP/DNS/_1SERVER"), SelectedText(root, u"SETUP/DNS/_2SERVER"));
    } catch (const std::exception&) {
    }
}

// Kind 1 is a fixed path and kind 0 comes from the page, where a url of "a.html" gives "/a.html".
// Any other kind gives empty text, and so does any kind while there is no document.
std::string CMirelto::GetProfilePageUrl(int kind) {
    try {
        if (!m_spDescription)
            return {};
        if (kind == 1)
            return "/copier_xml.html";
        if (kind != 0)
            return {};
        CComPtr<IXMLDOMNode> update;
        throwIfFailed(m_spDescription->selectSingleNode(CComBSTR(u"//COPIER/HTTPPROFILE/UPDATE"), &update));
        return "/" + QVR::GetAttributeValue(update, "url");
    } catch (const std::exception&) {
        return {};
    }
}

// The base class does its part in any case; without a record nothing more happens.
void CMirelto::LoadCopierDescription(ValidationRecord* record) {
    CCopierCore::LoadCopierDescription(record);
    if (!record)
        return;
    try {
        // The order matters: the document is parsed from the stored page, so the record is stored
        // first, and the DNS servers are then read from that document. An exception skips the
        // steps that remain.
        StoreDescriptionRecord(*record);
        LoadDescriptionDocument();
        // FALSE reads just the document loaded above; TRUE would start another validation from
        // within the load.
        ReadDnsSettings(FALSE);
    } catch (const std::exception&) {
    }
}

} // namespace mirelto
