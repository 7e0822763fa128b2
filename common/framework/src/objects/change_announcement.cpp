/*
 * Asks the ancestors of an element whether a change may go ahead, or tells them that it has
 * happened. An attribute of the element switches this on separately for before and after; without
 * the attribute the change passes unasked.
 */
#include "framework/change_announcement.h"

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "framework/application_object.h"

namespace QVR {
namespace {

// The locale in which the walk reads Parent.
constexpr LCID announcementLocale = 0x10009;

} // namespace

bool AnnounceChange(IXMLDOMElement* element, IUnknown* parent, BSTR changeId, const VARIANT& value,
                    BOOL after) {
    if (!element)
        return false;
    CComVariant enabled;
    if (FAILED(
            element->getAttribute(CComBSTR(after ? u"notifyafterchange" : u"notifybeforechange"), &enabled)))
        return false;
    if (enabled.vt == VT_NULL || enabled.vt == VT_EMPTY)
        return true;
    CComVariant flag;
    // A value that does not convert to a boolean refuses the change.
    if (FAILED(VariantChangeType(&flag, &enabled, 0, VT_BOOL)))
        return false;
    CComPtr<IDispatch> current;
    if (flag.boolVal == VARIANT_FALSE || !parent || FAILED(parent->QueryInterface(&current)))
        return true;
    while (current) {
        CComPtr<IVarnoXBNotify> notify;
        // An ancestor without the interface is passed over; any answer but S_OK, S_FALSE included,
        // ends the walk with a refusal.
        if (SUCCEEDED(current->QueryInterface(&notify))) {
            const HRESULT hr =
                after ? notify->OnAfterChange(changeId, value) : notify->OnBeforeChange(changeId, value);
            if (hr != S_OK)
                return false;
        }
        CComPtr<IDispatch> next;
        // An ancestor whose Parent cannot be read counts as the top of the chain, not as an error.
        if (FAILED(ReadParentProperty(current, announcementLocale, next)))
            return true;
        current = next;
    }
    return true;
}

} // namespace QVR
