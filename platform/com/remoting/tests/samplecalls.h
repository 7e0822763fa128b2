// An object whose methods take every parameter shape of ISampleCalls (and ISampleDual), for the proxy and
// stub tests and the bus tests.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "RemotingSample_proxy.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"

namespace tessaly::com::remoting::sample {

// GetGroups writes this value into its first group, and PutGroups looks for it in what it
// receives, so one constant covers the owner pointer in both directions.
constexpr CLSID kOwner{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// Copies text with its terminator into CoTaskMemAlloc memory, because the receiver of a returned
// string frees it with CoTaskMemFree; a literal or a new[] block would break that. "L" takes two
// bytes. text must not be null.
inline char* taskText(const char* text) {
    char* copy = static_cast<char*>(CoTaskMemAlloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// Gives a null BSTR as "(null)" and an empty one as "", so that the record PutGroups keeps tells
// the two apart.
inline std::string utf8(BSTR text) {
    return text ? tessaly::com::toUtf8(tessaly::com::view(text)) : "(null)";
}

class Sample : public CComObjectRootEx<CComMultiThreadModel>, public ISampleCalls, public ISampleDual {
public:
    // IDispatch is answered with the ISampleDual part of the object, the same pointer that Reflect
    // hands out.
    BEGIN_COM_MAP(Sample)
    COM_INTERFACE_ENTRY(ISampleCalls)
    COM_INTERFACE_ENTRY(ISampleDual)
    COM_INTERFACE_ENTRY2(IDispatch, ISampleDual)
    END_COM_MAP()

    std::string received;
    // The property behind get_Name and put_Name, which Invoke reaches as member 1.
    CComBSTR name;

    // Copies by the counted length, so NULs inside the text survive, and gives null back for null
    // instead of an empty string.
    HRESULT Echo(BSTR text, BSTR* back) override {
        *back = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        return S_OK;
    }
    // A null string measures -1, which keeps it apart from an empty one at 0. The narrow length is
    // in bytes and the wide one in UTF-16 units, so the same accented word can give 5 and 4.
    HRESULT Measure(const char* narrow, const WCHAR* wide, LONG* narrowLength, LONG* wideLength) override {
        *narrowLength = narrow ? static_cast<LONG>(std::strlen(narrow)) : -1;
        *wideLength = wide ? static_cast<LONG>(std::u16string_view(wide).size()) : -1;
        return S_OK;
    }
    // Appends one line of text per group to received, which is not cleared between calls. A group
    // titled "a" with the item b of code 1, the owner kOwner and the label "L" gives
    // "a:b=1,owner,label L;". A group with nothing in it gives "(null):no items,no label;".
    HRESULT PutGroups(LONG count, SampleGroup* groups) override {
        for (LONG g = 0; g < count; ++g) {
            const SampleGroup& group = groups[g];
            received += utf8(group.title) + ":";
            // The count alone governs this loop, so it has to be 0 where items is null. The
            // pointer is looked at afterwards, to record a missing array apart from an empty one.
            for (UINT i = 0; i < group.count; ++i)
                received += utf8(group.items[i].name) + "=" + std::to_string(group.items[i].code) + ",";
            received += group.items ? "" : "no items,";
            // The null check comes first because the comparison reads through the pointer. An
            // owner other than kOwner leaves the same record as none.
            received += group.owner && *group.owner == kOwner ? "owner," : "";
            received += group.label ? std::string("label ") + group.label : "no label";
            received += ";";
        }
        return S_OK;
    }
    // Returns two groups, one with its members filled and one with little more than an empty
    // title, so that full and sparse structures travel in one array. The strings and arrays pass
    // to the caller, who frees them.
    HRESULT GetGroups(LONG* count, SampleGroup** groups) override {
        allocArray(2, *groups);
        SampleGroup& first = (*groups)[0];
        first.title = SysAllocString(u"first");
        first.count = 2;
        allocArray(2, first.items);
        first.items[0].name = SysAllocString(u"a");
        first.items[0].value.vt = VT_I4;
        first.items[0].value.lVal = 41;
        first.items[0].code = 1;
        // This item's name is not assigned, and its value is a BSTR of length 0, which has to stay
        // distinct from a null one.
        first.items[1].value.vt = VT_BSTR;
        first.items[1].value.bstrVal = SysAllocString(u"");
        first.items[1].code = 2;
        allocArray(1, first.owner);
        *first.owner = kOwner;
        first.label = taskText("L");
        (*groups)[1].title = SysAllocString(u"");
        *count = 2;
        return S_OK;
    }
    // The array goes in and out, so what came in belongs to this method: the old name and value
    // are freed before new ones take their place. A code of 3 gives the value 30.
    HRESULT Update(LONG count, SampleItem* items) override {
        for (LONG i = 0; i < count; ++i) {
            SysFreeString(items[i].name);
            items[i].name = SysAllocString(u"updated");
            // Has to come before vt changes, since VariantClear decides by vt what there is to
            // free.
            VariantClear(&items[i].value);
            items[i].value.vt = VT_I4;
            items[i].value.lVal = items[i].code * 10;
        }
        return S_OK;
    }
    // Has two values to give and reports a shortfall the way an enumerator's Next does. A count of
    // 5 gives 100 and 101, filled 2 and S_FALSE; a count of 1 gives 100 and S_OK. filled may be
    // null.
    HRESULT Fill(ULONG count, VARIANT* items, ULONG* filled) override {
        const ULONG n = count < 2 ? count : 2;
        for (ULONG i = 0; i < n; ++i) {
            items[i].vt = VT_I4;
            items[i].lVal = static_cast<LONG>(100 + i);
        }
        if (filled)
            *filled = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Object(REFIID riid, void** object) override { return QueryInterface(riid, object); }
    // The returned pointer carries a reference of its own beside the caller's, hence the AddRef;
    // null comes back as null.
    HRESULT Pass(ISampleCalls* object, ISampleCalls** back) override {
        *back = object;
        if (object)
            object->AddRef();
        return S_OK;
    }
    // The caller picks the HRESULT, success codes included, so any result can be sent through the
    // stub.
    HRESULT Fail(LONG code) override { return code; }
    // Counts three names but assigns two, one of them empty; the third stays as allocArray left
    // it.
    HRESULT Names(ULONG* count, char*** names) override {
        allocArray(3, *names);
        (*names)[0] = taskText("one");
        (*names)[1] = taskText("");
        *count = 3;
        return S_OK;
    }
    // The result is nulled first, so a null array gives null with S_OK.
    HRESULT Arrays(SAFEARRAY* in, SAFEARRAY** back) override {
        *back = nullptr;
        return in ? SafeArrayCopy(in, back) : S_OK;
    }
    // Exchanges the two texts by moving their pointers, without copying. Emptying bstrVal before
    // VariantClear keeps the moved text from being freed. "a" in value and "b" in text become "b"
    // and "a"; a value that is no BSTR is cleared and leaves text null.
    HRESULT Swap(VARIANT* value, BSTR* text) override {
        BSTR was = *text;
        *text = value->vt == VT_BSTR ? std::exchange(value->bstrVal, nullptr) : nullptr;
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = was;
        return S_OK;
    }

    // The value as it came; for an empty one, this object as IDispatch.
    HRESULT Reflect(VARIANT value, VARIANT* back) override {
        if (value.vt != VT_EMPTY)
            return VariantCopy(back, &value);
        // The VARIANT owns the reference added here, which VariantClear gives back on the
        // receiving side.
        back->vt = VT_DISPATCH;
        back->pdispVal = static_cast<ISampleDual*>(this);
        back->pdispVal->AddRef();
        return S_OK;
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Knows one name, "Name", compared with case. An unknown name gets -1 and makes the whole call
    // answer DISP_E_UNKNOWNNAME, but the others still get their ids: "Name" and "x" give 1 and -1.
    // Member 2 has no name and is reached by its number.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = std::u16string_view(names[i]) == u"Name" ? 1 : -1;
            if (ids[i] < 0)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    // Member 1 is the Name property, member 2 changes its arguments in place, and other ids raise
    // an exception with a description.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT*) override {
        if (id == 2)
            return doubleReferences(*params);
        if (id != 1) {
            if (excepInfo) {
                excepInfo->bstrDescription = SysAllocString(u"no such member");
                excepInfo->scode = DISP_E_MEMBERNOTFOUND;
            }
            // This code sends the caller to excepInfo for the real error, DISP_E_MEMBERNOTFOUND.
            return DISP_E_EXCEPTION;
        }
        // A put takes the text from the first argument, and one without arguments sets null. Any
        // other flags are taken as a read, which needs a result to write to.
        if (flags & DISPATCH_PROPERTYPUT)
            return put_Name(params->cArgs ? params->rgvarg[0].bstrVal : nullptr);
        result->vt = VT_BSTR;
        return get_Name(&result->bstrVal);
    }
    // Member 2 changes what its arguments refer to: a number doubles, a text gains "!", a VARIANT becomes the
    // text "replaced".
    static HRESULT doubleReferences(DISPPARAMS& params) {
        // Arguments are handled in array order, and one that is not among the three reference
        // types stops the call with DISP_E_BADVARTYPE; those before it stay changed.
        for (UINT i = 0; i < params.cArgs; ++i) {
            VARIANT& arg = params.rgvarg[i];
            if (arg.vt == (VT_I4 | VT_BYREF)) {
                *arg.plVal *= 2;
            } else if (arg.vt == (VT_BSTR | VT_BYREF)) {
                // The longer text is built from a copy before the old BSTR is freed, and the
                // caller's variable then owns the new one.
                CComBSTR text(*arg.pbstrVal);
                text.Append(u"!");
                SysFreeString(*arg.pbstrVal);
                *arg.pbstrVal = text.Detach();
            } else if (arg.vt == (VT_VARIANT | VT_BYREF)) {
                VariantClear(arg.pvarVal);
                arg.pvarVal->vt = VT_BSTR;
                arg.pvarVal->bstrVal = SysAllocString(u"replaced");
            } else {
                return DISP_E_BADVARTYPE;
            }
        }
        return S_OK;
    }
    HRESULT get_Name(BSTR* value) override { return name.CopyTo(value); }
    HRESULT put_Name(BSTR value) override {
        name = value;
        return S_OK;
    }
};

} // namespace tessaly::com::remoting::sample
