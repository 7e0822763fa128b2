/*
 * Keeps named VARIANT copies behind a mutex, so that one thread can fill the bag and another read
 * it.
 */
#include "execution/property_bag.h"

#include "com/comerror.h"
#include "com/comobject.h"

namespace draventh {

CComPtr<IPropertyBag> CQVRPropertyBag::Create() {
    CComObject<CQVRPropertyBag>* bag = nullptr;
    tessaly::com::throwIfFailed(CComObject<CQVRPropertyBag>::CreateInstance(&bag));
    // CreateInstance returns an object without a reference; this pointer takes the first one.
    return CComPtr<IPropertyBag>(bag);
}

HRESULT CQVRPropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    if (!name || !value)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    const auto found = values_.find(name);
    if (found == values_.end())
        return E_FAIL;
    // Copied under the lock, so a concurrent Write cannot replace the value halfway.
    return SUCCEEDED(VariantCopy(value, &found->second)) ? S_OK : E_FAIL;
}

HRESULT CQVRPropertyBag::Write(LPCOLESTR name, VARIANT* value) {
    if (!name || !value)
        return E_INVALIDARG;
    // Copied before the lock is taken, so a failed copy leaves the old value in place.
    CComVariant copy;
    if (FAILED(VariantCopy(&copy, value)))
        return E_FAIL;
    try {
        std::lock_guard lock(mutex_);
        values_[name] = std::move(copy);
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

} // namespace draventh
