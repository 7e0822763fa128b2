/*
 * Fills the FTP service settings from XML text by loading it into a DOM and walking its
 * properties, users and filters. The helpers throw ComError on a failed call, a missing required
 * element or a bad permission, and Read turns that into its HRESULT. The settings are written
 * while the walk goes on, so they are complete only when Read returns S_OK.
 */
#include "ftp/document_settings_source.h"

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "ftp/hresults.h"
#include "os/data_protection.h"
#include "os/error.h"
#include "os/url_escape.h"
#include "xml/dom.h"

namespace tessaly::ftp {
namespace {

using com::ComError;

// Only failure codes throw. S_FALSE passes, which the DOM returns when a query finds nothing, so
// callers test the pointer or value they got.
void Check(HRESULT hr) {
    if (FAILED(hr))
        throw ComError(hr, "DOM call failed");
}

// The node that a fixed expression selects below the node; null when none.
CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, const char16_t* expression) {
    CComPtr<IXMLDOMNode> found;
    Check(node->selectSingleNode(CComBSTR(expression), &found));
    return found;
}

CComPtr<IXMLDOMNode> Require(IXMLDOMNode* node, const char16_t* expression) {
    CComPtr<IXMLDOMNode> found = Select(node, expression);
    // The code thrown here becomes the result of Read, so one missing element rejects the whole
    // document.
    if (!found)
        throw ComError(TLB_QVR_E_INVALIDSOURCEFILE, "required element missing");
    return found;
}

std::string Text(IXMLDOMNode* node) {
    CComBSTR text;
    Check(node->get_text(&text));
    // A null BSTR stands for an empty string, so it is not converted.
    return text ? text.utf8() : std::string();
}

// Every element child of the node that the expression names, in document order.
template <typename F>
void ForEach(IXMLDOMNode* node, const char16_t* expression, F f) {
    CComPtr<IXMLDOMNodeList> list;
    Check(node->selectNodes(CComBSTR(expression), &list));
    for (;;) {
        CComPtr<IXMLDOMNode> item;
        Check(list->nextNode(&item));
        // The list signals its end with a null node, not with an error.
        if (!item)
            return;
        // The pointer is borrowed: item releases its reference after the call, so f must take its
        // own to keep the node.
        f(item.p);
    }
}

// The attribute's text; empty when it is missing.
std::string Attribute(IXMLDOMNode* node, const char16_t* name) {
    CComQIPtr<IXMLDOMElement> element(node);
    if (!element)
        return {};
    CComVariant value;
    Check(element->getAttribute(CComBSTR(name), &value));
    // A missing attribute comes back as a variant that is no string, which gives the same empty
    // result as an empty one.
    if (value.vt != VT_BSTR || value.bstrVal == nullptr)
        return {};
    return com::toUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
}

// A permission by the variant conversion ("true"/"false" in any case, or a number); missing or anything
// else throws DISP_E_TYPEMISMATCH.
bool Permission(IXMLDOMNode* node, const char16_t* name) {
    CComQIPtr<IXMLDOMElement> element(node);
    CComVariant value;
    if (element)
        Check(element->getAttribute(CComBSTR(name), &value));
    // The type is tested before the conversion because an empty variant, as left by a node that is
    // no element, would convert to false without an error. "true" and "1" give true, "0" gives
    // false, and "maybe" throws.
    if (value.vt != VT_BSTR || FAILED(value.ChangeType(VT_BOOL)))
        throw ComError(DISP_E_TYPEMISMATCH, "permission is no boolean");
    // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE.
    return value.boolVal != VARIANT_FALSE;
}

// Path and alias may be missing and are then empty, but each of the five permissions must be
// there. The directory with the alias "/" is the home directory.
CDirectory ReadDirectory(IXMLDOMNode* node) {
    CDirectory d;
    d.path = Attribute(node, u"name");
    d.alias = Attribute(node, u"alias");
    d.isHome = d.alias == "/";
    d.allowCreateDir = Permission(node, u"allowcreatedir");
    d.allowDelete = Permission(node, u"allowdelete");
    d.allowDownload = Permission(node, u"allowdownload");
    d.allowRename = Permission(node, u"allowrename");
    d.allowUpload = Permission(node, u"allowupload");
    return d;
}

std::vector<std::string> Items(IXMLDOMNode* list, const char16_t* item) {
    std::vector<std::string> values;
    ForEach(list, item, [&](IXMLDOMNode* n) { values.push_back(Text(n)); });
    return values;
}

// A missing list leaves its side of the filter empty, without an error.
FilterSettings ReadFilter(IXMLDOMNode* filter, const char16_t* allowed, const char16_t* excluded,
                          const char16_t* item) {
    FilterSettings f;
    if (CComPtr<IXMLDOMNode> list = Select(filter, allowed))
        f.allowed = Items(list, item);
    if (CComPtr<IXMLDOMNode> list = Select(filter, excluded))
        f.excluded = Items(list, item);
    return f;
}

} // namespace

HRESULT DocumentSettingsSource::Read(FtpServiceSettings& s) {
    try {
        CComPtr<IXMLDOMDocument> document;
        Check(xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, __uuidof(IXMLDOMDocument),
                                     reinterpret_cast<void**>(&document)));
        VARIANT_BOOL loaded = VARIANT_FALSE;
        Check(document->loadXML(CComBSTR(std::u16string_view(xml_)), &loaded));
        CComPtr<IXMLDOMElement> rootElement;
        // Malformed XML is reported through loaded, not through a failure code, so Check alone
        // would let it pass.
        if (loaded == VARIANT_TRUE)
            Check(document->get_documentElement(&rootElement));
        if (!rootElement)
            return TLB_QVR_E_INVALIDSOURCEFILE;
        const CComQIPtr<IXMLDOMNode> root(rootElement.p);

        const CComPtr<IXMLDOMNode> properties = Require(root, u"properties");
        s.port = Text(Require(properties, u"property[@name=\"port\"]/value"));
        // The value is dropped, but Require still rejects a document without this property.
        Text(Require(properties, u"property[@name=\"prevport\"]/value"));
        s.backwardCompatible = Text(Require(properties, u"property[@name=\"backward_compatible\"]/value"));
        s.keepOriginal = Text(Require(properties, u"property[@name=\"keeporiginal\"]/value"));

        const CComPtr<IXMLDOMNode> users = Require(root, u"users");
        // Creates the list even when there are no accounts, so an empty users element still gives
        // a list.
        s.users.emplace();
        ForEach(users, u"*", [&](IXMLDOMNode* account) {
            CUser user;
            user.name = os::urlUnescape(Attribute(account, u"name"));
            try {
                // The stored password is URL-escaped on the outside and protected inside, so it is
                // unescaped first.
                user.password = os::unprotectSecret(os::urlUnescape(Attribute(account, u"password")));
            } catch (const os::OsError& e) {
                log_.Log("CUser::Serialize() - Password of %s cannot be read", CFTPLogger::Escape(user.name));
                // Read catches only ComError, so the system error is rethrown as one that keeps
                // its HRESULT. One unreadable password ends the whole read.
                throw ComError(e.hresult(), "protected password unreadable");
            }
            // An account without a directory list is logged and still added, with no directories.
            if (CComPtr<IXMLDOMNode> list = Select(account, u"directorylist"))
                ForEach(list, u"*", [&](IXMLDOMNode* d) { user.directories.push_back(ReadDirectory(d)); });
            else
                log_.Log("CUser::Serialize() - Invalid pDirectoryList");
            s.users->push_back(std::move(user));
        });
        log_.Log("CUserManager::Serialize(BOOL bStoring, MSXML2::IXMLDOMNode *pUsers) - End");

        // Both filter elements are required, though the lists inside them may be missing.
        s.ipFilter = ReadFilter(Require(root, u"ipfiltering"), u"allowediplist", u"excludediplist", u"ip");
        s.typeFilter =
            ReadFilter(Require(root, u"typefiltering"), u"allowedextlist", u"excludedextlist", u"fileext");
        return S_OK;
    } catch (const ComError& e) {
        return e.hr();
    }
}

} // namespace tessaly::ftp
