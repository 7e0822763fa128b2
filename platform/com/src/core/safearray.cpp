/*
 * Implements one-dimensional SAFEARRAYs whose elements may own strings, interfaces or variants.
 * Creation records the element type in a hidden header before the descriptor and derives feature
 * flags from it; clearing and copying then follow those flags to decide what to release or
 * duplicate. Element access turns indices into a byte offset and copies through the same helper. A
 * lock count in the descriptor blocks destruction and resizing while callers hold the data
 * pointer.
 */
#include "com/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "com/dispatch.h"

namespace {

// Every SAFEARRAY created here is one block: this header, then the descriptor, then (apart) the data.
struct Header {
    // The exact element type. The feature flags cannot replace it, since plain types such as VT_I4
    // and VT_R8 share the same flags.
    VARTYPE vt;
};

// The flags set here steer clearElements and copyElement; a type without an ownership flag is
// treated as plain bytes.
USHORT featuresOf(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR:
        return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
        return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
        return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT:
        return FADF_VARIANT | FADF_HAVEVARTYPE;
    default:
        return FADF_HAVEVARTYPE;
    }
}

// The header takes a full unit of the strictest alignment, so the descriptor behind it stays
// correctly aligned.
constexpr std::size_t headerSize = alignof(std::max_align_t);

// Valid only for descriptors made by SafeArrayCreate, as it steps back into the same allocation.
Header* headerOf(SAFEARRAY* psa) {
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(psa) - headerSize);
}

std::size_t countOf(const SAFEARRAY* psa) {
    std::size_t n = 1;
    for (USHORT d = 0; d < psa->cDims; ++d)
        n *= psa->rgsabound[d].cElements;
    return n;
}

// Releases what the elements own and zeroes them.
void clearElements(SAFEARRAY* psa, std::size_t first, std::size_t count) {
    // The caller must keep first + count within the allocated elements.
    char* data = static_cast<char*>(psa->pvData);
    for (std::size_t i = first; i < first + count; ++i) {
        void* e = data + i * psa->cbElements;
        if (psa->fFeatures & FADF_BSTR)
            SysFreeString(*static_cast<BSTR*>(e));
        else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            if (auto* unk = *static_cast<IUnknown**>(e))
                unk->Release();
        } else if (psa->fFeatures & FADF_VARIANT)
            VariantClear(static_cast<VARIANT*>(e));
    }
    // Zero is the empty state of every element type here: a null BSTR, a null interface or a
    // VT_EMPTY variant. Cleared slots can therefore be cleared or overwritten again without a
    // double release.
    std::memset(data + first * psa->cbElements, 0, count * psa->cbElements);
}

// Copies one element value into place, duplicating what it owns.
HRESULT copyElement(const SAFEARRAY* psa, void* to, const void* from) {
    if (psa->fFeatures & FADF_BSTR) {
        BSTR source = *static_cast<const BSTR*>(from);
        // The copy is made before the old string is freed, so a failed allocation leaves the
        // target unchanged. Copying by length keeps embedded null characters.
        BSTR copy = source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr;
        if (source && !copy)
            return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(to));
        *static_cast<BSTR*>(to) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* source = *static_cast<IUnknown* const*>(from);
        // AddRef precedes Release so that storing the same pointer over itself cannot destroy the
        // object in between.
        if (source)
            source->AddRef();
        if (auto* old = *static_cast<IUnknown**>(to))
            old->Release();
        *static_cast<IUnknown**>(to) = source;
    } else if (psa->fFeatures & FADF_VARIANT) {
        return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    } else {
        std::memcpy(to, from, psa->cbElements);
    }
    return S_OK;
}

HRESULT offsetOf(SAFEARRAY* psa, const LONG* indices, std::size_t& offset) {
    if (!psa || !indices)
        return E_INVALIDARG;
    // The last bound varies fastest in memory.
    std::size_t index = 0;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[d];
        // The subtraction is done in 64 bits because an index and a lower bound of opposite sign
        // could overflow a LONG.
        const long long i = static_cast<long long>(indices[d]) - b.lLbound;
        if (i < 0 || i >= static_cast<long long>(b.cElements))
            return DISP_E_BADINDEX;
        // With lower bound 5 and 4-byte elements, index 7 gives position 2 and byte offset 8.
        index = index * b.cElements + static_cast<std::size_t>(i);
    }
    offset = index * psa->cbElements;
    return S_OK;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    const ULONG size = tessaly::com::valueSize(vt);
    // A size of zero marks a type that cannot be stored. Requiring one dimension also keeps the
    // descriptor size below free of underflow.
    if (!size || dims != 1 || !bounds)
        return nullptr;
    std::size_t count = 1;
    for (UINT d = 0; d < dims; ++d) {
        // Dividing the limit instead of multiplying keeps the check itself from wrapping; an empty
        // bound is skipped to avoid dividing by zero.
        if (bounds[d].cElements &&
            count > std::numeric_limits<std::size_t>::max() / size / bounds[d].cElements)
            return nullptr;
        count *= bounds[d].cElements;
    }
    const std::size_t descriptor = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(std::calloc(1, headerSize + descriptor));
    if (!block)
        return nullptr;
    reinterpret_cast<Header*>(block)->vt = vt;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + headerSize);
    psa->cDims = static_cast<USHORT>(dims);
    psa->fFeatures = featuresOf(vt);
    psa->cbElements = size;
    for (UINT d = 0; d < dims; ++d)
        psa->rgsabound[d] = bounds[d];
    // calloc puts all elements in their empty state, which copyElement relies on when it releases
    // the old target value. An empty array still gets one slot, so null means failure.
    psa->pvData = std::calloc(count ? count : 1, size);
    if (!psa->pvData) {
        std::free(block);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    const SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    // A locked array may have its data pointer in use by a caller, so nothing is touched.
    if (psa->cLocks)
        return DISP_E_ARRAYISLOCKED;
    // Elements go first, since clearing needs both the data and the descriptor. The descriptor is
    // freed through its header, where the allocation begins.
    clearElements(psa, 0, countOf(psa));
    std::free(psa->pvData);
    std::free(headerOf(psa));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // A null source copies to a null result and counts as success.
    if (!psa)
        return S_OK;
    // Only type and bounds are carried over; the copy starts with a lock count of zero.
    SAFEARRAY* copy = SafeArrayCreate(headerOf(psa)->vt, psa->cDims, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    const std::size_t count = countOf(psa);
    for (std::size_t i = 0; i < count; ++i) {
        const HRESULT hr = copyElement(copy, static_cast<char*>(copy->pvData) + i * copy->cbElements,
                                       static_cast<char*>(psa->pvData) + i * psa->cbElements);
        if (FAILED(hr)) {
            // Slots not yet reached are still empty, so destroying the partial copy releases just
            // what was duplicated so far.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!psa || !vt)
        return E_INVALIDARG;
    *vt = headerOf(psa)->vt;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
    if (!psa || !bound)
        return E_INVALIDARG;
    // Dimensions are numbered from 1, so dimension 1 is rgsabound[0].
    if (dim < 1 || dim > psa->cDims)
        return DISP_E_BADINDEX;
    *bound = psa->rgsabound[dim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
    if (!psa || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > psa->cDims)
        return DISP_E_BADINDEX;
    // The upper bound is inclusive: lower bound 5 with 3 elements gives 7, and an empty array
    // starting at 0 gives -1.
    const SAFEARRAYBOUND& b = psa->rgsabound[dim - 1];
    *bound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** element) {
    if (!element)
        return E_INVALIDARG;
    // The pointer returned refers into the array's own storage and takes no lock; a later resize
    // may move it.
    std::size_t offset = 0;
    const HRESULT hr = offsetOf(psa, indices, offset);
    if (FAILED(hr))
        return hr;
    *element = static_cast<char*>(psa->pvData) + offset;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* value) {
    void* element = nullptr;
    if (!value)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &element);
    if (FAILED(hr))
        return hr;
    // The out value is raw memory: start it empty so that copying releases nothing.
    if (psa->fFeatures & FADF_VARIANT)
        VariantInit(static_cast<VARIANT*>(value));
    else if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH))
        std::memset(value, 0, psa->cbElements);
    // The caller receives its own string, reference or variant and must release it.
    return copyElement(psa, value, element);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, void* value) {
    void* element = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &element);
    if (FAILED(hr))
        return hr;
    // Null is a valid string or interface value and stores an empty element. For other types value
    // must point to the data.
    if (!value && !(psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)))
        return E_INVALIDARG;
    // A BSTR or interface element is passed by value: value is the BSTR or the pointer itself.
    if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH))
        return copyElement(psa, element, &value);
    return copyElement(psa, element, value);
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    // One more lock would wrap the counter to zero and make the array look unlocked.
    if (psa->cLocks == 0xFFFF)
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (!psa->cLocks)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (!psa || !data)
        return E_INVALIDARG;
    // Each successful call needs a matching SafeArrayUnaccessData, or the array can no longer be
    // resized or destroyed.
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* bound) {
    if (!psa || !bound)
        return E_INVALIDARG;
    if (psa->cLocks)
        return DISP_E_ARRAYISLOCKED;
    SAFEARRAYBOUND& last = psa->rgsabound[0];
    const std::size_t others = countOf(psa) / (last.cElements ? last.cElements : 1);
    const std::size_t oldCount = countOf(psa);
    if (psa->cDims > 1 && !last.cElements)
        return E_INVALIDARG;
    const std::size_t newCount = others * bound->cElements;
    if (bound->cElements &&
        others > std::numeric_limits<std::size_t>::max() / psa->cbElements / bound->cElements)
        return E_OUTOFMEMORY;
    // Owned values in the dropped tail must be released before realloc discards their storage;
    // shrinking from 5 to 3 clears elements 3 and 4. Should realloc then fail, the old bounds
    // still describe valid, empty slots.
    if (newCount < oldCount)
        clearElements(psa, newCount, oldCount - newCount);
    void* data = std::realloc(psa->pvData, (newCount ? newCount : 1) * psa->cbElements);
    if (!data)
        return E_OUTOFMEMORY;
    psa->pvData = data;
    // realloc leaves the added bytes undefined, and reading them as owned pointers would later
    // release garbage.
    if (newCount > oldCount)
        std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0,
                    (newCount - oldCount) * psa->cbElements);
    last = *bound;
    return S_OK;
}

namespace tessaly::com {

// Gives the element size in bytes, or 0 for a type that arrays cannot hold, which SafeArrayCreate
// refuses.
ULONG valueSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        return 8;
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(IUnknown*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

} // namespace tessaly::com
