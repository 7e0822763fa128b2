// The operations that are plain views of the copier element: its attributes and children, the profile
// counts, the properties and profiles collections, the properties as a document and their stylesheet.
#include "com/comvariant.h"
#include "driver/copier_core.h"
#include "driver/properties_stylesheet.h"
#include "framework/attributes.h"
#include "property_element/select_attribute_value.h"
#include "xml/dom.h"

namespace QVR {

using tessaly::com::throwIfFailed;

namespace {

// VARIANT_TRUE is -1, so a plain C++ true stored as 1 would not compare equal to it in callers or
// in put_Blocked.
VARIANT_BOOL Boolean(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Makes a BSTR of its own and detaches it, so the caller owns the result and must free it with
// SysFreeString.
HRESULT CopyText(const CComBSTR& text, BSTR* out) {
    *out = CComBSTR(text.view()).Detach();
    return S_OK;
}

} // namespace

HRESULT CCopierCore::get_ip(BSTR* ip) {
    if (!ip)
        return E_POINTER;
    *ip = nullptr;
    // The out pointer is cleared before the lookup, so a caller that gets a failure holds null and
    // not whatever the variable contained. The other text getters do the same.
    return WithCopier([&](IXMLDOMNode* copier) {
        CComBSTR text;
        // An address that cannot be selected is answered with E_POINTER, the same code as a null
        // out pointer, and ip stays null.
        return ulvenic::SelectAttributeValue(copier, u"ip", &text, nullptr) ? CopyText(text, ip) : E_POINTER;
    });
}

HRESULT CCopierCore::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return WithCopier([&](IXMLDOMNode* copier) { return CopyText(GetAttributeText(copier, "name"), name); });
}

HRESULT CCopierCore::get_ID(BSTR* id) {
    if (!id)
        return E_POINTER;
    *id = nullptr;
    return WithCopier([&](IXMLDOMNode* copier) { return CopyText(GetAttributeText(copier, "id"), id); });
}

HRESULT CCopierCore::put_Alias(BSTR alias) {
    return WithCopier([&](IXMLDOMNode* copier) {
        // The incoming UTF-16 text is converted to UTF-8 before it goes into the alias child;
        // get_Alias makes the opposite conversion.
        SetChildText(copier, "alias", CComBSTR(tessaly::com::view(alias)).utf8(), true);
        return S_OK;
    });
}

HRESULT CCopierCore::get_Alias(BSTR* alias) {
    if (!alias)
        return E_POINTER;
    *alias = nullptr;
    return WithCopier([&](IXMLDOMNode* copier) {
        // The alias is a child element, while name and id are attributes, hence the different
        // reader.
        return CopyText(CComBSTR(std::string_view(ReadChildText(copier, "alias"))), alias);
    });
}

HRESULT CCopierCore::get_Autodetected(VARIANT_BOOL* detected) {
    if (!detected)
        return E_POINTER;
    // Only the exact lower-case text "true" counts; "TRUE" or "1" would read as false.
    return WithCopier([&](IXMLDOMNode* copier) {
        *detected = Boolean(GetAttributeValue(copier, "autodetected") == "true");
        return S_OK;
    });
}

HRESULT CCopierCore::get_Blocked(VARIANT_BOOL* blocked) {
    if (!blocked)
        return E_POINTER;
    return WithCopier([&](IXMLDOMNode* copier) {
        *blocked = Boolean(GetAttributeValue(copier, "blocked") == "true");
        return S_OK;
    });
}

HRESULT CCopierCore::put_Blocked(VARIANT_BOOL blocked) {
    return WithCopier([&](IXMLDOMNode* copier) {
        // Only VARIANT_TRUE itself stores "true"; a caller that passes 1 stores "false". The text
        // must stay lower-case because get_Blocked compares it exactly.
        SetNodeAttribute(copier, "blocked", blocked == VARIANT_TRUE ? "true" : "false");
        return S_OK;
    });
}

// Failure bookkeeping is kept for the caller; a text never set reads as empty.
HRESULT CCopierCore::ReadFailureText(std::string_view attribute, BSTR* text) {
    if (!text)
        return E_POINTER;
    *text = nullptr;
    return WithCopier(
        [&](IXMLDOMNode* copier) { return CopyText(GetAttributeText(copier, attribute), text); });
}

// Writes the three failure attributes. ReadFailureText must be given the same attribute names, or
// a stored value would not be found again.
HRESULT CCopierCore::WriteAttribute(std::string_view attribute, BSTR text) {
    return WithCopier([&](IXMLDOMNode* copier) {
        SetNodeAttribute(copier, attribute, CComBSTR(tessaly::com::view(text)).utf8());
        return S_OK;
    });
}

HRESULT CCopierCore::get_Failcount(BSTR* text) {
    return ReadFailureText("failcount", text);
}
HRESULT CCopierCore::put_Failcount(BSTR text) {
    return WriteAttribute("failcount", text);
}
// The stamp of the first failure in a run. RefreshStatus sets it only while it is empty and
// measures the failure period from it.
HRESULT CCopierCore::get_FirstFailTime(BSTR* text) {
    return ReadFailureText("initial_fail_stamp", text);
}
HRESULT CCopierCore::put_FirstFailTime(BSTR text) {
    return WriteAttribute("initial_fail_stamp", text);
}
// The stamp of the latest failure, which RefreshStatus overwrites at each failed probe while
// measures are enabled.
HRESULT CCopierCore::get_CurFailTime(BSTR* text) {
    return ReadFailureText("current_fail_stamp", text);
}
HRESULT CCopierCore::put_CurFailTime(BSTR text) {
    return WriteAttribute("current_fail_stamp", text);
}

// Counts the nodes an XPath selects through the CountProfiles overload. The count is zeroed first,
// so it is defined even when the call fails.
HRESULT CCopierCore::CountOf(const std::u16string& xpath, LONG* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return WithCopier([&](IXMLDOMNode*) { return CountProfiles(xpath, count); });
}

// Reduces CountOf to a yes or no: a count of 3 gives VARIANT_TRUE, while 0 or a failed count gives
// VARIANT_FALSE. The HRESULT is passed on, so a caller can tell "none" from "could not count".
HRESULT CCopierCore::AnyOf(const std::u16string& xpath, VARIANT_BOOL* any) {
    if (!any)
        return E_POINTER;
    LONG count = 0;
    const HRESULT hr = CountOf(xpath, &count);
    *any = Boolean(SUCCEEDED(hr) && count > 0);
    return hr;
}

HRESULT CCopierCore::get_ProfilesModified(VARIANT_BOOL* modified) {
    return AnyOf(SelectModifiedProfiles(), modified);
}

HRESULT CCopierCore::get_ProfilesModifiedCount(LONG* count) {
    return CountOf(SelectModifiedProfiles(), count);
}

HRESULT CCopierCore::get_ProfilesToDel(VARIANT_BOOL* present) {
    // Uses the same expression as get_ProfilesCountToDel, so the flag and the count cannot
    // disagree about which profiles are meant.
    return AnyOf(SelectProfilesByOpcode(), present);
}

HRESULT CCopierCore::get_ProfilesCountToDel(LONG* count) {
    return CountOf(SelectProfilesByOpcode(), count);
}

// Builds a collection object over one child of the copier. The collection receives the copier's
// node, the path of the child and this object, which a plain CoCreateInstance has no way to pass.
HRESULT CCopierCore::MakeCollection(REFCLSID clsid, std::u16string_view child, REFIID riid, void** made) {
    CComPtr<IVarnoXBClassFactory> factory;
    // The class object is asked for its own factory interface instead of IClassFactory, because
    // only that CreateInstance takes the node, path and owner.
    HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                  nullptr, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(nullptr, m_pCopierNode->GetNode(), CComBSTR(ChildPath(child)), Self(),
                                   FALSE, riid, made);
}

HRESULT CCopierCore::get_Properties(IVarnoXBProperties** properties) {
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    return WithCopier([&](IXMLDOMNode*) {
        // Must come before MakeCollection, which passes only a path: the element has to be there
        // for that path to lead to it.
        EnsurePropertiesElement();
        return MakeCollection(CLSID_VarnoXBProperties, u"properties", IID_IVarnoXBProperties,
                              reinterpret_cast<void**>(properties));
    });
}

HRESULT CCopierCore::get_Profiles(IVarnoXBProfiles** profiles) {
    if (!profiles)
        return E_POINTER;
    *profiles = nullptr;
    return WithCopier([&](IXMLDOMNode*) {
        EnsureProfilesElement();
        return MakeCollection(CLSID_VarnoXBCopierProfiles, u"profiles", IID_IVarnoXBProfiles,
                              reinterpret_cast<void**>(profiles));
    });
}

// Returns the properties element as the text of a separate document, so the copier's own document
// is left as it was apart from a possible status refresh.
HRESULT CCopierCore::get_PropertiesAsXML(BSTR* xml) {
    if (!xml)
        return E_POINTER;
    *xml = nullptr;
    return WithCopier([&](IXMLDOMNode*) {
        QvrCopierStatus status = qvrCopierStatusUnknown;
        // A stored status of unknown triggers one probe, which writes its result into the copier.
        // The interval -1 asks for no change to polling. The second call's result is ignored, so a
        // failed probe does not stop the export.
        if (get_Status(VARIANT_FALSE, -1, &status) == S_OK && status == qvrCopierStatusUnknown)
            get_Status(VARIANT_TRUE, -1, &status);
        const CComPtr<IXMLDOMNode> properties = EnsurePropertiesElement();
        CComPtr<IXMLDOMDocument> document;
        throwIfFailed(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                      reinterpret_cast<void**>(&document)));
        // A node has one parent, so appending the live element would move it out of the copier. A
        // deep clone is appended instead.
        CComPtr<IXMLDOMNode> copy, appended;
        throwIfFailed(properties->cloneNode(VARIANT_TRUE, &copy));
        throwIfFailed(document->appendChild(copy, &appended));
        return document->get_xml(xml);
    });
}

// Only the read-only sheet exists: VARIANT_FALSE is refused with E_INVALIDARG and a null sheet.
HRESULT CCopierCore::get_Stylesheet(VARIANT_BOOL readOnly, BSTR* sheet) {
    if (!sheet)
        return E_POINTER;
    *sheet = nullptr;
    if (readOnly == VARIANT_FALSE)
        return E_INVALIDARG;
    return WithCopier([&](IXMLDOMNode* copier) {
        std::string picture;
        GetCopierImageName(picture);
        *sheet = CComBSTR(std::string_view(FillPropertiesStylesheet(
                              MakeResUrl("DODUDAVER.ODA"), MakeResUrl(picture),
                              GetAttributeValue(copier, "name"), GetAttributeValue(copier, "ip"))))
                     .Detach();
        return S_OK;
    });
}

} // namespace QVR
