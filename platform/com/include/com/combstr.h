// CComBSTR: an owning BSTR.
#pragma once

#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "com/bstr.h"
#include "com/hresult.h"
#include "com/variant.h"

// Owns one BSTR in m_str and frees it on destruction, with null standing for no string.
// Constructors, assignment and += throw std::bad_alloc when memory runs out, while Append and
// CopyTo report the same failure as an HRESULT. Operations that replace the text build the new
// string first and free the old one last, so a failed allocation leaves the object as it was.
// Attach and Detach move ownership in and out without copying.
class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(std::nullptr_t) noexcept {}
    // SysAllocString answers null for null text, so a null result counts as a failure only when
    // text was not null.
    CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) { check(text); }
    // Null text still yields a buffer of the given length, so here a null result can only mean
    // failure.
    CComBSTR(int length, const OLECHAR* text) : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {
        if (!m_str)
            throw std::bad_alloc();
    }
    explicit CComBSTR(std::u16string_view text) : m_str(tessaly::com::allocBstr(text)) {
        if (!m_str)
            throw std::bad_alloc();
    }
    explicit CComBSTR(std::string_view utf8) : m_str(tessaly::com::allocBstr(utf8)) {
        if (!m_str)
            throw std::bad_alloc();
    }
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) { check(other.m_str); }
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other) {
        if (this != std::addressof(other)) {
            // The copy is made and checked before m_str changes; if check throws, this object
            // keeps its old string.
            BSTR copy = other.Copy();
            check(other.m_str, copy);
            SysFreeString(std::exchange(m_str, copy));
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept {
        // The inner exchange empties other, the outer one stores its string here and returns the
        // old one to be freed.
        if (this != std::addressof(other))
            SysFreeString(std::exchange(m_str, std::exchange(other.m_str, nullptr)));
        return *this;
    }
    CComBSTR& operator=(const OLECHAR* text) {
        // Copying before freeing also lets text point into this object's own string.
        BSTR copy = SysAllocString(text);
        check(text, copy);
        SysFreeString(std::exchange(m_str, copy));
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    // The address for an out parameter; the string must be empty.
    BSTR* operator&() noexcept { return &m_str; }
    // True only for null; an allocated string of length 0 gives false.
    bool operator!() const noexcept { return !m_str; }

    unsigned int Length() const noexcept { return SysStringLen(m_str); }
    unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }
    std::u16string_view view() const noexcept { return tessaly::com::view(m_str); }
    std::string utf8() const { return tessaly::com::toUtf8(view()); }

    // The stored length is used rather than a search for a terminator, so embedded null characters
    // survive.
    BSTR Copy() const noexcept { return m_str ? SysAllocStringLen(m_str, Length()) : nullptr; }
    HRESULT CopyTo(BSTR* out) const noexcept {
        if (!out)
            return E_POINTER;
        *out = Copy();
        // A null string copies as null with S_OK; null is an error only when there was something
        // to copy.
        return m_str && !*out ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT CopyTo(VARIANT* out) const noexcept {
        if (!out)
            return E_POINTER;
        // The old content of out is overwritten and not cleared, so the caller must pass a VARIANT
        // that owns nothing.
        out->vt = VT_BSTR;
        out->bstrVal = Copy();
        return m_str && !out->bstrVal ? E_OUTOFMEMORY : S_OK;
    }
    // Takes ownership without copying; other must not be the string already held, which is freed
    // here.
    void Attach(BSTR other) noexcept { SysFreeString(std::exchange(m_str, other)); }
    BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    void Empty() noexcept { SysFreeString(std::exchange(m_str, nullptr)); }

    HRESULT Append(std::u16string_view text) noexcept {
        const std::u16string_view mine = view();
        // For "ab" plus "cd" this allocates 4 characters and fills positions 0-1, then 2-3. The
        // old buffer is freed only afterwards, so text may be a view of this same string.
        BSTR joined = SysAllocStringLen(nullptr, static_cast<UINT>(mine.size() + text.size()));
        if (!joined)
            return E_OUTOFMEMORY;
        std::char_traits<char16_t>::copy(joined, mine.data(), mine.size());
        std::char_traits<char16_t>::copy(joined + mine.size(), text.data(), text.size());
        SysFreeString(std::exchange(m_str, joined));
        return S_OK;
    }
    // Null text appends nothing and succeeds, so += with null does not throw.
    HRESULT Append(const OLECHAR* text) noexcept { return text ? Append(std::u16string_view(text)) : S_OK; }
    HRESULT Append(const CComBSTR& other) noexcept { return Append(other.view()); }
    CComBSTR& operator+=(const CComBSTR& other) {
        if (FAILED(Append(other)))
            throw std::bad_alloc();
        return *this;
    }
    CComBSTR& operator+=(const OLECHAR* text) {
        if (FAILED(Append(text)))
            throw std::bad_alloc();
        return *this;
    }

    HRESULT ToLower() noexcept {
        // Only A to Z change, in place: 'C' is 2 past 'A' and becomes 'c', 2 past 'a'. Accented
        // and other letters stay as they are.
        for (unsigned i = 0; i < Length(); ++i)
            if (m_str[i] >= u'A' && m_str[i] <= u'Z')
                m_str[i] = static_cast<OLECHAR>(m_str[i] - u'A' + u'a');
        return S_OK;
    }
    HRESULT ToUpper() noexcept {
        for (unsigned i = 0; i < Length(); ++i)
            if (m_str[i] >= u'a' && m_str[i] <= u'z')
                m_str[i] = static_cast<OLECHAR>(m_str[i] - u'a' + u'A');
        return S_OK;
    }

    // Text content equality; a null string equals an empty one, as BSTR comparisons treat them.
    friend bool operator==(const CComBSTR& a, const CComBSTR& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CComBSTR& a, const OLECHAR* b) noexcept {
        return a.view() == (b ? std::u16string_view(b) : std::u16string_view());
    }
    // Tests for the null pointer itself, so an allocated empty string is not equal to nullptr
    // although it equals u"".
    friend bool operator==(const CComBSTR& a, std::nullptr_t) noexcept { return !a.m_str; }

    BSTR m_str = nullptr;

private:
    void check(const void* source) const {
        if (source && !m_str)
            throw std::bad_alloc();
    }
    // Static, so that assignment can test a copy before it goes into m_str.
    static void check(const void* source, BSTR copy) {
        if (source && !copy)
            throw std::bad_alloc();
    }
};
