/*
 * Implements a parent object that writes change announcements into a journal, and the text form of
 * the values noted there. Both kinds of announcement go through one helper, which adds the line,
 * runs the optional callback and returns the preset answer. The journal belongs to the test and
 * must outlive the object, which keeps only its address.
 */
#include "test_parent.h"

#include "com/combstr.h"

namespace ulvenic::testing {
namespace {

constexpr DISPID parentId = 1;

} // namespace

std::string ValueText(const VARIANT& value) {
    // Tested first because an empty variant would convert to an empty string and look like empty
    // text.
    if (value.vt == VT_EMPTY)
        return "<empty>";
    // Objects are kept away from VariantChangeType, which would ask them for their default
    // property.
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN)
        return value.punkVal ? "<object>" : "<null object>";
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return "<?>";
    return tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
}

CComPtr<IDispatch> TestParent::Make(const std::string& label, std::vector<std::string>& journal,
                                    IDispatch* parent, TestParent** made) {
    CComObject<TestParent>* object = nullptr;
    CComObject<TestParent>::CreateInstance(&object);
    object->label = label;
    object->journal = &journal;
    // The object holds a reference to its parent, whereas the pointer given out through made
    // carries none and is valid only while another reference lives.
    object->parent = parent;
    if (made)
        *made = object;
    return CComPtr<IDispatch>(object);
}

HRESULT TestParent::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT TestParent::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (count != 1 || std::u16string_view(names[0]) != u"Parent")
        return DISP_E_UNKNOWNNAME;
    ids[0] = parentId;
    return S_OK;
}

HRESULT TestParent::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                           UINT*) {
    if (id != parentId || !(flags & DISPATCH_PROPERTYGET) || !result)
        return DISP_E_MEMBERNOTFOUND;
    return CComVariant(parent.p).Detach(result);
}

HRESULT TestParent::Announced(const char* kind, BSTR name, const VARIANT& value, HRESULT answer) {
    journal->push_back(label + ":" + kind + ":" + tessaly::com::toUtf8(tessaly::com::view(name)) + "=" +
                       ValueText(value));
    if (during)
        during();
    // The answer was copied before the callback ran, so a callback that sets before or after
    // affects the next announcement, not this one.
    return answer;
}

HRESULT TestParent::OnBeforeChange(BSTR name, VARIANT value) {
    return Announced("before", name, value, before);
}

HRESULT TestParent::OnAfterChange(BSTR name, VARIANT value) {
    return Announced("after", name, value, after);
}

} // namespace ulvenic::testing
