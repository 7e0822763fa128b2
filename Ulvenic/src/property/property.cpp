/*
 * Carries out the accessors of one property on its element, which xml_ finds by path. OnConstruct
 * must have set xml_ first; the accessors that read the element then go through Element, which
 * throws when it is gone, and CatchHResult turns that into the result. Text is kept escaped in the
 * document: get_Value unescapes what it reads, and put_Value escapes before it stores. A write
 * goes through access check, reading of the old value, validation, escaping, a first announcement
 * that can refuse it, storing, and a second announcement that carries the old value.
 */
#include "property/property.h"

#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "property_element/child_element.h"
#include "property_element/keyword_tables.h"
#include "property_element/linked_value.h"
#include "property_element/object_value.h"
#include "property_element/property_element.h"
#include "property_element/property_text.h"

namespace ulvenic {
namespace {

using tessaly::com::ComError;

LONG AccessOf(IXMLDOMNode* element) {
    return PropertyOptionKeywords.Number(QVR::GetAttributeValue(element, "access"));
}

QvrPropType TypeOf(IXMLDOMNode* element) {
    return static_cast<QvrPropType>(PropertyTypeKeywords.Number(QVR::GetAttributeValue(element, "type")));
}

// The types whose values are kept as text in the stored form; the others keep the text of their conversion.
bool StoresStringText(QvrPropType type) {
    return type == qvrPropType_String || type == qvrPropType_Char || type == qvrPropType_IP;
}

// Values that are not text pass through unchanged, so callers need not check the type first.
void Unescape(CComVariant& value) {
    if (value.vt == VT_BSTR)
        value = CComVariant(UnescapePropertyText(CComBSTR(tessaly::com::view(value.bstrVal))));
}

void Escape(CComVariant& value) {
    if (value.vt == VT_BSTR)
        value = CComVariant(EscapePropertyText(CComBSTR(tessaly::com::view(value.bstrVal))));
}

} // namespace

HRESULT CVarnoXBProperty::OnConstruct() {
    constexpr HRESULT alreadyConstructed = 0x4DF;
    // The code has no failure bit, so a repeated call passes a FAILED test and leaves the existing
    // xml_ in place.
    if (xml_)
        return alreadyConstructed;
    // The pointer is used just to prove that the parent is a properties collection; it is released
    // on return.
    CComPtr<IVarnoXBProperties> collection;
    if (GetParentObject(IID_IVarnoXBProperties, reinterpret_cast<void**>(&collection)) != S_OK)
        return E_FAIL;
    xml_ = std::make_unique<QVR::CXML>(m_spDocument, m_bstrPath.utf8());
    if (!xml_->Exists())
        return ReportError(TLB_QVR_E_INVALID_OBJ);
    const CComPtr<IXMLDOMNode> element = xml_->GetCurrentNode();
    if (QVR::GetAttributeText(element, "name").Length() == 0 || !FirstChildElement(element, u"value"))
        return TLB_QVR_E_INVALIDOBJ;
    return S_OK;
}

// After OnRelease has reset xml_, a call ends here with the not-initialised report. Existence is
// asked again on each call because the document can change while the object lives.
CComPtr<IXMLDOMNode> CVarnoXBProperty::Element() {
    if (!xml_)
        throw ComError(ReportError(TLB_QVR_E_OBJ_NOT_INIT));
    if (!xml_->Exists())
        throw ComError(ReportError(TLB_QVR_E_INVALID_OBJ));
    return xml_->GetCurrentNode();
}

CComVariant CVarnoXBProperty::ReadValue(IXMLDOMNode* element) {
    const ValueOwner owner{_GetRawUnknown(), xml_->GetNode()};
    const CComPtr<IXMLDOMNode> current = LinkedValueHolder(element, owner.context);
    // When no element holds the value, the result is an empty VARIANT and not an error.
    if (!current)
        return CComVariant();
    return ReadPropertyElement(current, nullptr, nullptr, nullptr, nullptr, owner);
}

HRESULT CVarnoXBProperty::ReportPair(HRESULT specific, HRESULT general) {
    ReportError(specific);
    ReportErrorAfter({_GetRawUnknown(), IID_IVarnoXBProperty}, general);
    return general;
}

HRESULT CVarnoXBProperty::get_Value(VARIANT* value) {
    if (!value)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        const CComPtr<IXMLDOMNode> element = Element();
        if (AccessOf(element) == qvrPropOpt_Write)
            return ReportPair(TLB_QVR_E_PROPWRITEONLY, TLB_QVR_E_WRONG_ACCESS);
        // The out VARIANT may hold garbage on entry, so it is initialised and not cleared. This
        // comes after the access check, so a refused read leaves it untouched.
        VariantInit(value);
        CComVariant read = ReadValue(element);
        Unescape(read);
        return read.Detach(value);
    });
}

HRESULT CVarnoXBProperty::put_Value(VARIANT value) {
    return QVR::CatchHResult([&] {
        const CComPtr<IXMLDOMNode> element = Element();
        const LONG access = AccessOf(element);
        if (access == qvrPropOpt_Read)
            return ReportPair(TLB_QVR_E_PROPREADONLY, TLB_QVR_E_WRONG_ACCESS);
        CComVariant old;
        // A write-only property's old value is not read, so old stays empty and the second
        // announcement carries that empty value.
        if (access != qvrPropOpt_Write) {
            old = ReadValue(element);
            Unescape(old);
        }
        // A value a late-bound client passes by reference is taken as its value; an array by reference
        // stays one, which no type accepts.
        CComVariant proposed;
        tessaly::com::throwIfFailed((value.vt & VT_BYREF) && !(value.vt & VT_ARRAY)
                                        ? VariantCopyInd(&proposed, &value)
                                        : VariantCopy(&proposed, &value));
        const QvrPropType type = TypeOf(element);
        // Validation may turn proposed into a null object, so it has to come before the
        // announcement and the write. It works on the copy and leaves the caller's value as it
        // was.
        const HRESULT refusal = ValidateValue(proposed, type, element);
        if (FAILED(refusal))
            return ReportPair(refusal, TLB_QVR_E_INVALIDPROPTYPE);
        // Escaping follows validation so that the length limits apply to the caller's text, not to
        // its longer stored form. Both values are escaped so that the comparison below sees them
        // in the same form.
        if (StoresStringText(type)) {
            Escape(proposed);
            Escape(old);
        }
        const CComBSTR name = QVR::GetAttributeText(element, "name");
        // FALSE marks the announcement before the change. When it is refused, the write is not
        // attempted.
        if (!AnnounceChange(name, proposed, FALSE) ||
            !WritePropertyElement(element, proposed, std::nullopt, std::nullopt, true, nullptr))
            return E_INVALIDARG;
        // An equal value has still been written, but the second announcement is left out because
        // nothing changed.
        if (PropertyValuesEqual(old, proposed))
            return S_OK;
        // The value is already stored at this point; E_FAIL does not take it back.
        return AnnounceChange(name, old, TRUE) ? S_OK : E_FAIL;
    });
}

HRESULT CVarnoXBProperty::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    return QVR::CatchHResult([&] { return QVR::GetAttributeText(Element(), "name").CopyTo(name); });
}

HRESULT CVarnoXBProperty::get_Status(QvrPropStatus* status) {
    if (!status)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        *status = static_cast<QvrPropStatus>(
            PropertyStatusKeywords.Number(QVR::GetAttributeValue(Element(), "status")));
        return S_OK;
    });
}

HRESULT CVarnoXBProperty::get_Options(LONG* options) {
    if (!options)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        *options = PropertyOptionsWord(Element());
        return S_OK;
    });
}

HRESULT CVarnoXBProperty::get_Default(VARIANT* value) {
    if (!value)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        const CComPtr<IXMLDOMNode> element = Element();
        VariantInit(value);
        // The property's own element is read here, without following a link as ReadValue does. The
        // typed value that the call returns is dropped, since just the default is wanted, and
        // value stays empty if none is written.
        ReadPropertyElement(element, nullptr, nullptr, value, nullptr,
                            ValueOwner{_GetRawUnknown(), xml_->GetNode()});
        return S_OK;
    });
}

HRESULT CVarnoXBProperty::get_Type(QvrPropType* type) {
    if (!type)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        *type = TypeOf(Element());
        return S_OK;
    });
}

// Does not go through Element, so it needs no xml_.
HRESULT CVarnoXBProperty::get_Parent(IDispatch** parent) {
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

} // namespace ulvenic
