/*
 * Sorts a VARIANT index into a position or a name and keeps its text for reports. Numeric types
 * meet after the switch, while a string returns early with position unset.
 */
#include "objects/item_index.h"

#include "com/bstr.h"
#include "com/comerror.h"

namespace casperon {

ItemIndex ReadItemIndex(const VARIANT& index) {
    ItemIndex read;
    switch (index.vt) {
    case VT_I2:
        read.position = index.iVal;
        break;
    case VT_I4:
        read.position = index.lVal;
        break;
    case VT_UI2:
        read.position = index.uiVal;
        break;
    case VT_UI4:
        read.position = index.ulVal;
        break;
    case VT_INT:
        read.position = index.intVal;
        break;
    case VT_BSTR:
        read.name = std::u16string(tessaly::com::view(index.bstrVal));
        read.text = tessaly::com::toUtf8(read.name);
        return read;
    default:
        throw tessaly::com::ComError(E_INVALIDARG);
    }
    // Position is always set here. Its range is not checked: a VT_I2 of -3 gives position -3 and
    // text "-3".
    read.text = std::to_string(*read.position);
    return read;
}

} // namespace casperon
