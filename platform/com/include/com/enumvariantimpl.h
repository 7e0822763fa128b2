// The IEnumVARIANT of a collection's _NewEnum.
#pragma once

#include "com/enumimpl.h"
#include "com/enumvariant.h"

using CComEnumVariant = CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>>;

namespace tessaly::com {

// An enumerator over copies of [begin, end).
inline HRESULT makeEnumVariant(const VARIANT* begin, const VARIANT* end, IUnknown* owner,
                               IEnumVARIANT** out) {
    return makeEnumerator<CComEnumVariant>(begin, end, owner, out);
}

} // namespace tessaly::com
