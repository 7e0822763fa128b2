// CComSafeArray: an owning one-dimensional SAFEARRAY of one element type.
#pragma once

#include <type_traits>
#include <utility>

#include "com/comerror.h"
#include "com/safearray.h"

// Maps element types to VARTYPE tags and wraps a one-dimensional SAFEARRAY that it owns through
// m_psa. The primary template has no body, so an element type without an entry does not compile
// unless its tag is given by hand. Create, Attach and CopyFrom put an array in place, Add and
// Resize change its size, and GetAt and SetAt reach the elements by index, counted from the lower
// bound. Constructors, copy assignment and GetAt turn failures into ComError, while the other
// operations return an HRESULT.
template <class T>
struct SafeArrayElementType;
template <>
struct SafeArrayElementType<BYTE> {
    static constexpr VARTYPE vt = VT_UI1;
};
template <>
struct SafeArrayElementType<SHORT> {
    static constexpr VARTYPE vt = VT_I2;
};
template <>
struct SafeArrayElementType<LONG> {
    static constexpr VARTYPE vt = VT_I4;
};
template <>
struct SafeArrayElementType<ULONG> {
    static constexpr VARTYPE vt = VT_UI4;
};
template <>
struct SafeArrayElementType<double> {
    static constexpr VARTYPE vt = VT_R8;
};
template <>
struct SafeArrayElementType<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
};
template <>
struct SafeArrayElementType<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
};
template <>
struct SafeArrayElementType<IUnknown*> {
    static constexpr VARTYPE vt = VT_UNKNOWN;
};
template <>
struct SafeArrayElementType<IDispatch*> {
    static constexpr VARTYPE vt = VT_DISPATCH;
};

// An alias shares the entry of its underlying type: a DATE is a double and gets VT_R8 unless vt is
// named explicitly.
template <class T, VARTYPE vt = SafeArrayElementType<T>::vt>
class CComSafeArray {
public:
    CComSafeArray() noexcept = default;
    explicit CComSafeArray(ULONG count, LONG lowerBound = 0) {
        tessaly::com::throwIfFailed(Create(count, lowerBound));
    }
    // Copies the array.
    explicit CComSafeArray(const SAFEARRAY* psa) { tessaly::com::throwIfFailed(CopyFrom(psa)); }
    CComSafeArray(const CComSafeArray& other) { tessaly::com::throwIfFailed(CopyFrom(other.m_psa)); }
    CComSafeArray(CComSafeArray&& other) noexcept : m_psa(std::exchange(other.m_psa, nullptr)) {}
    ~CComSafeArray() { Destroy(); }
    CComSafeArray& operator=(const CComSafeArray& other) {
        if (this != &other)
            tessaly::com::throwIfFailed(CopyFrom(other.m_psa));
        return *this;
    }
    CComSafeArray& operator=(CComSafeArray&& other) noexcept {
        if (this != &other) {
            Destroy();
            m_psa = std::exchange(other.m_psa, nullptr);
        }
        return *this;
    }

    HRESULT Create(ULONG count = 0, LONG lowerBound = 0) {
        // Allocating before Destroy means the old array survives when memory runs out.
        SAFEARRAY* psa = SafeArrayCreateVector(vt, lowerBound, count);
        if (!psa)
            return E_OUTOFMEMORY;
        Destroy();
        m_psa = psa;
        return S_OK;
    }
    HRESULT Destroy() {
        if (!m_psa)
            return S_OK;
        // SafeArrayDestroy frees the elements too, and refuses while the array is locked; m_psa is
        // then kept so that the array is not lost.
        const HRESULT hr = SafeArrayDestroy(m_psa);
        if (SUCCEEDED(hr))
            m_psa = nullptr;
        return hr;
    }
    // Takes ownership of an array of the right element type.
    HRESULT Attach(SAFEARRAY* psa) {
        VARTYPE type = VT_EMPTY;
        // Only a one-dimensional array whose tag equals vt is accepted. On E_INVALIDARG the caller
        // still owns psa.
        if (!psa || FAILED(SafeArrayGetVartype(psa, &type)) || type != vt || SafeArrayGetDim(psa) != 1)
            return E_INVALIDARG;
        Destroy();
        m_psa = psa;
        return S_OK;
    }
    // The caller must destroy the returned array.
    SAFEARRAY* Detach() noexcept { return std::exchange(m_psa, nullptr); }
    HRESULT CopyFrom(const SAFEARRAY* psa) {
        SAFEARRAY* copy = nullptr;
        // SafeArrayCopy duplicates strings, variants and interface references as well, so the two
        // arrays are independent.
        const HRESULT hr = SafeArrayCopy(const_cast<SAFEARRAY*>(psa), &copy);
        if (FAILED(hr))
            return hr;
        Destroy();
        m_psa = copy;
        return S_OK;
    }
    HRESULT CopyTo(SAFEARRAY** out) const { return SafeArrayCopy(m_psa, out); }

    operator SAFEARRAY*() const noexcept { return m_psa; }
    SAFEARRAY** GetSafeArrayPtr() noexcept { return &m_psa; }

    // With a single dimension, rgsabound[0] describes the whole array.
    ULONG GetCount() const noexcept { return m_psa ? m_psa->rgsabound[0].cElements : 0; }
    LONG GetLowerBound() const noexcept { return m_psa ? m_psa->rgsabound[0].lLbound : 0; }
    LONG GetUpperBound() const noexcept {
        // Three elements from 0 give 2, and an empty array from 0 gives -1, the same as no array.
        // The sum is done in long long because the unsigned count would otherwise wrap below 0.
        return m_psa ? static_cast<LONG>(static_cast<long long>(GetLowerBound()) + GetCount() - 1) : -1;
    }

    // The element at an index in bounds (checked: DISP_E_BADINDEX is thrown for others).
    T& GetAt(LONG index) const {
        void* element = nullptr;
        // The reference points into the array's own storage and is valid only until the array is
        // resized or destroyed.
        tessaly::com::throwIfFailed(SafeArrayPtrOfIndex(m_psa, &index, &element));
        return *static_cast<T*>(element);
    }
    T& operator[](LONG index) const { return GetAt(index); }
    // Stores a copy (BSTR, VARIANT and interfaces are duplicated), or with copy false takes the value over.
    HRESULT SetAt(LONG index, const T& value, bool copy = true) {
        void* element = nullptr;
        // Finds the slot and rejects a bad index before anything is changed.
        const HRESULT hr = SafeArrayPtrOfIndex(m_psa, &index, &element);
        if (FAILED(hr))
            return hr;
        if (copy) {
            // SafeArrayPutElement takes a BSTR or interface pointer itself, but the address of any
            // other kind of element. It frees the old content and stores a copy, so the caller
            // keeps its value.
            if constexpr (std::is_same_v<T, VARIANT>)
                return SafeArrayPutElement(m_psa, &index, const_cast<VARIANT*>(&value));
            else if constexpr (std::is_pointer_v<T>)
                return SafeArrayPutElement(m_psa, &index, value);
            else
                return SafeArrayPutElement(m_psa, &index, const_cast<T*>(&value));
        }
        // When the value is taken over, the slot's old content is freed by hand and the new value
        // stored bit for bit; the caller must not free it afterwards. Plain numbers need no
        // cleanup.
        if constexpr (std::is_same_v<T, BSTR>)
            SysFreeString(*static_cast<BSTR*>(element));
        else if constexpr (std::is_same_v<T, VARIANT>)
            VariantClear(static_cast<VARIANT*>(element));
        else if constexpr (std::is_pointer_v<T>) {
            // Interface slots start out null, so there may be nothing to release.
            if (*static_cast<T*>(element))
                (*static_cast<T*>(element))->Release();
        }
        *static_cast<T*>(element) = value;
        return S_OK;
    }
    HRESULT Add(const T& value, bool copy = true) {
        if (!m_psa) {
            // The first Add starts from an empty array with lower bound 0.
            const HRESULT hr = Create();
            if (FAILED(hr))
                return hr;
        }
        // Grows by one and keeps the lower bound: 3 elements from 0 become 4, and the value goes
        // to index 3, the new upper bound.
        SAFEARRAYBOUND bound{GetCount() + 1, GetLowerBound()};
        const HRESULT hr = SafeArrayRedim(m_psa, &bound);
        if (FAILED(hr))
            return hr;
        return SetAt(GetUpperBound(), value, copy);
    }
    HRESULT Resize(ULONG count, LONG lowerBound = 0) {
        if (!m_psa)
            return Create(count, lowerBound);
        // Shrinking frees the elements cut off, and growing adds zeroed ones. The lower bound is
        // replaced too, so leaving it out makes an array that started at 1 start at 0.
        SAFEARRAYBOUND bound{count, lowerBound};
        return SafeArrayRedim(m_psa, &bound);
    }

    SAFEARRAY* m_psa = nullptr;
};
