// Fuzz target: the arguments of a call from another process, as the transport hands them to a generated stub:
// the call's sealed values (a type text and bytes) unsealed into a GVariant of the type the caller named. The
// interfaces take BSTRs, strings, VARIANTs, SAFEARRAYs, records with sized arrays, interface pointers and
// dispatch parameters: the sample interfaces of every shape and the FTP server's interface with its records.
// Input: the interface (one byte), the method's slot (one byte), the type text ended by a NUL, then the
// serialised value. No call may reach the object with an argument that breaks its declared shape; what the
// stub decoded is freed (the leak checker of the fuzz build sees the rest).
#include <glib.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "RemotingSample_proxy.h"
#include "XBSDKLib_proxy.h"
#include "com/comobject.h"
#include "com/remoting/marshaler.h"
#include "com/remoting/sealed.h"
#include "ftpservice.h"
#include "samplecalls.h"
#include "support/target.h"

namespace {

using namespace tessaly::com::remoting;

void CheckText(BSTR text) {
    if (!text)
        return;
    const UINT length = SysStringLen(text);
    FUZZ_CHECK(text[length] == u'\0', "a BSTR without its terminator");
    // The copy reads every code unit: the address sanitizer checks that they lie in the allocation.
    SysFreeString(SysAllocStringLen(text, length));
}

void CheckString(const char* text, bool nullable) {
    FUZZ_CHECK(nullable || text, "a null [string] argument that is not [unique]");
    if (text)
        FUZZ_CHECK(std::strlen(text) < (1u << 31), "a [string] argument");
}

void CheckVariant(const VARIANT& value);

void CheckSafeArray(SAFEARRAY* array) {
    if (!array)
        return;
    FUZZ_CHECK(SafeArrayGetDim(array) >= 1, "a SAFEARRAY without dimensions");
    VARTYPE vt = VT_EMPTY;
    FUZZ_CHECK(SafeArrayGetVartype(array, &vt) == S_OK, "a SAFEARRAY without an element type");
    FUZZ_CHECK(SafeArrayGetElemsize(array) == array->cbElements, "a SAFEARRAY's element size");
    std::size_t count = 1;
    for (UINT d = 0; d < array->cDims; ++d)
        count *= array->rgsabound[d].cElements;
    FUZZ_CHECK(count == 0 || array->pvData, "a SAFEARRAY without its elements");
    for (std::size_t i = 0; i < count; ++i) {
        const auto* element = static_cast<const char*>(array->pvData) + i * array->cbElements;
        if (vt == VT_BSTR)
            CheckText(*reinterpret_cast<const BSTR*>(element));
        else if (vt == VT_VARIANT)
            CheckVariant(*reinterpret_cast<const VARIANT*>(element));
        else if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
            FUZZ_CHECK(*reinterpret_cast<IUnknown* const*>(element) == nullptr,
                       "an object in a SAFEARRAY that no table could have made");
    }
}

void CheckVariant(const VARIANT& value) {
    FUZZ_CHECK(!(value.vt & VT_BYREF), "a VARIANT by reference arrived by value");
    if (value.vt & VT_ARRAY)
        return CheckSafeArray(value.parray);
    if (value.vt == VT_BSTR)
        CheckText(value.bstrVal);
    if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH)
        FUZZ_CHECK(value.punkVal == nullptr, "an object in a VARIANT that no table could have made");
    VARIANT copy;
    VariantInit(&copy);
    FUZZ_CHECK(VariantCopy(&copy, &value) == S_OK, "a VARIANT that does not copy");
    VariantClear(&copy);
}

template <class N, class T, class F>
void CheckItems(N count, const T* items, F check) {
    if constexpr (std::is_signed_v<N>)
        FUZZ_CHECK(count >= 0, "a negative count");
    FUZZ_CHECK(count == 0 || items, "a null array of a non-zero count");
    for (N i = 0; i < count; ++i)
        check(items[i]);
}

void CheckItem(const SampleItem& item) {
    CheckText(item.name);
    CheckVariant(item.value);
}

void CheckGroup(const SampleGroup& group) {
    CheckText(group.title);
    CheckItems(group.count, group.items, CheckItem);
    CheckString(group.label, true);
}

void CheckProperty(const tagFTPPROPERTY& property) {
    CheckText(property.bstrPropName);
    CheckVariant(property.vValue);
}

void CheckUser(const tagFTPUSER& user) {
    CheckText(user.bstrUserName);
    CheckText(user.bstrPassword);
    CheckItems(user.nSize, user.rgDirs, [](const tagFTPDIR& d) {
        CheckText(d.bstrDir);
        CheckText(d.bstrAlias);
    });
}

void CheckFilter(const tagFTPFILTER* filter) {
    FUZZ_CHECK(filter, "a null [in] record");
    CheckItems(filter->nSize, filter->bstrFilterItem, CheckText);
}

// Checks every argument by its declared shape, then does what the test object does.
class CheckedSample : public sample::Sample {
public:
    BEGIN_COM_MAP(CheckedSample)
    COM_INTERFACE_ENTRY(ISampleCalls)
    COM_INTERFACE_ENTRY(ISampleDual)
    COM_INTERFACE_ENTRY2(IDispatch, ISampleDual)
    END_COM_MAP()

    HRESULT Echo(BSTR text, BSTR* back) override {
        CheckText(text);
        FUZZ_CHECK(back, "a null [out] pointer");
        return Sample::Echo(text, back);
    }
    HRESULT Measure(const char* narrow, const WCHAR* wide, LONG* narrowLength, LONG* wideLength) override {
        CheckString(narrow, false);
        FUZZ_CHECK(narrowLength && wideLength, "a null [out] pointer");
        return Sample::Measure(narrow, wide, narrowLength, wideLength);
    }
    HRESULT PutGroups(LONG count, SampleGroup* groups) override {
        CheckItems(count, groups, CheckGroup);
        const HRESULT hr = Sample::PutGroups(count, groups);
        // The test object keeps what it was given for its tests to read; here it would only grow.
        received.clear();
        return hr;
    }
    // Gives each item other values (the test object's computes them and trusts its caller's numbers).
    HRESULT Update(LONG count, SampleItem* items) override {
        CheckItems(count, items, CheckItem);
        for (LONG i = 0; i < count; ++i) {
            SysFreeString(items[i].name);
            items[i].name = SysAllocString(u"updated");
            VariantClear(&items[i].value);
            items[i].value.vt = VT_I4;
            items[i].value.lVal = items[i].code;
        }
        return S_OK;
    }
    HRESULT Fill(ULONG count, VARIANT* items, ULONG* filled) override {
        CheckItems(count, items, [](const VARIANT& v) {
            FUZZ_CHECK(v.vt == VT_EMPTY, "an [out] VARIANT that holds a value");
        });
        return Sample::Fill(count, items, filled);
    }
    HRESULT Pass(ISampleCalls* object, ISampleCalls** back) override {
        FUZZ_CHECK(!object, "an object that no table could have made");
        return Sample::Pass(object, back);
    }
    HRESULT Arrays(SAFEARRAY* in, SAFEARRAY** back) override {
        CheckSafeArray(in);
        if (in) {
            VARTYPE vt = VT_EMPTY;
            SafeArrayGetVartype(in, &vt);
            FUZZ_CHECK(vt == VT_BSTR, "a SAFEARRAY(BSTR) of another element type");
        }
        return Sample::Arrays(in, back);
    }
    HRESULT Swap(VARIANT* value, BSTR* text) override {
        FUZZ_CHECK(value && text, "a null [in, out] pointer");
        CheckVariant(*value);
        CheckText(*text);
        return Sample::Swap(value, text);
    }
    HRESULT Reflect(VARIANT value, VARIANT* back) override {
        CheckVariant(value);
        return Sample::Reflect(value, back);
    }
    HRESULT put_Name(BSTR value) override {
        CheckText(value);
        return Sample::put_Name(value);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        CheckItems(count, names, [](const LPOLESTR text) { FUZZ_CHECK(text, "a null name"); });
        return Sample::GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        FUZZ_CHECK(params && params->cNamedArgs <= params->cArgs, "dispatch parameters");
        CheckItems(params->cNamedArgs, params->rgdispidNamedArgs, [](DISPID) {});
        CheckItems(params->cArgs, params->rgvarg, [](const VARIANT& v) {
            if (!(v.vt & VT_BYREF))
                return CheckVariant(v);
            FUZZ_CHECK(v.byref, "a null reference among the dispatch arguments");
            if ((v.vt & ~VT_BYREF) == VT_VARIANT)
                CheckVariant(*v.pvarVal);
            else if ((v.vt & ~VT_BYREF) == VT_BSTR)
                CheckText(*v.pbstrVal);
        });
        return id == 2 ? ChangeReferences(*params) : DISP_E_MEMBERNOTFOUND;
    }

private:
    // Member 2 changes what its arguments refer to, as the test object's does (which trusts its caller's
    // numbers): a number becomes its complement, a text and a VARIANT another text.
    static HRESULT ChangeReferences(DISPPARAMS& params) {
        for (UINT i = 0; i < params.cArgs; ++i) {
            VARIANT& arg = params.rgvarg[i];
            if (arg.vt == (VT_I4 | VT_BYREF)) {
                *arg.plVal = ~*arg.plVal;
            } else if (arg.vt == (VT_BSTR | VT_BYREF)) {
                SysFreeString(*arg.pbstrVal);
                *arg.pbstrVal = SysAllocString(u"changed");
            } else if (arg.vt == (VT_VARIANT | VT_BYREF)) {
                VariantClear(arg.pvarVal);
                arg.pvarVal->vt = VT_BSTR;
                arg.pvarVal->bstrVal = SysAllocString(u"changed");
            } else {
                return DISP_E_BADVARTYPE;
            }
        }
        return S_OK;
    }
};

class CheckedFtpService : public sample::FtpService {
public:
    BEGIN_COM_MAP(CheckedFtpService)
    COM_INTERFACE_ENTRY(IVarnoQuarrine)
    END_COM_MAP()

    HRESULT SetProps(LONG count, tagFTPPROPERTY* props) override {
        CheckItems(count, props, CheckProperty);
        return FtpService::SetProps(count, props);
    }
    HRESULT GetProps(LONG count, tagFTPPROPERTY* props) override {
        CheckItems(count, props, CheckProperty);
        return FtpService::GetProps(count, props);
    }
    HRESULT AddUsers(UINT count, tagFTPUSER* given) override {
        CheckItems(count, given, CheckUser);
        // The service keeps copies; they are not what this target looks at.
        FtpService::AddUsers(count, given);
        std::size_t kept = users.size();
        clearItems(users.data(), kept);
        users.clear();
        return S_OK;
    }
    HRESULT RemoveUsers(UINT count, tagFTPUSER* given) override {
        CheckItems(count, given, CheckUser);
        return FtpService::RemoveUsers(count, given);
    }
    HRESULT AddFTPFilters(tagFTPFILTER* given) override {
        CheckFilter(given);
        return FtpService::AddFTPFilters(given);
    }
    HRESULT RemoveFTPFilters(tagFTPFILTER* given) override {
        CheckFilter(given);
        return FtpService::RemoveFTPFilters(given);
    }
    HRESULT StartPeriodicProfileUpdate(BSTR interval) override {
        CheckText(interval);
        return FtpService::StartPeriodicProfileUpdate(interval);
    }
};

template <class T>
IUnknown* Make() {
    CComObject<T>* object = nullptr;
    FUZZ_CHECK(CComObject<T>::CreateInstance(&object) == S_OK, "the object");
    IUnknown* unknown = nullptr;
    FUZZ_CHECK(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)) == S_OK,
               "the object");
    return unknown;
}

// A call of Fill whose count asks the stub for more than kFillLimit elements, but not more than a reply can
// carry (128 MiB): the stub allocates them, which makes such calls slow enough to starve the rest of the run.
// Larger counts go on: the stub must refuse them.
constexpr guint32 kFillLimit = 1 << 16;
constexpr guint32 kReplyLimit = (1u << 27) / sizeof(VARIANT);
constexpr WORD kFillSlot = 8;

bool FillsAHugeArray(REFIID iid, WORD method, GVariant* arguments) {
    if (!IsEqualGUID(iid, IID_ISampleCalls) || method != kFillSlot || !hasType(arguments, "(ub)"))
        return false;
    const Value count(g_variant_get_child_value(arguments, 0));
    const guint32 n = g_variant_get_uint32(count.get());
    return n > kFillLimit && n <= kReplyLimit;
}

struct Target {
    IID iid;
    IUnknown* object;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Target targets[] = {{IID_ISampleCalls, Make<CheckedSample>()},
                                     {IID_ISampleDual, Make<CheckedSample>()},
                                     {IID_IVarnoQuarrine, Make<CheckedFtpService>()}};
    if (size < 3)
        return 0;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data + 2, 0, size - 2));
    if (!end)
        return 0;
    const Target& target = targets[data[0] % std::size(targets)];
    const WORD method = data[1];
    // The call's values as the bus delivers them: a type text (valid UTF-8, as every D-Bus string) and bytes.
    const std::string type(reinterpret_cast<const char*>(data + 2), reinterpret_cast<const char*>(end));
    if (!g_utf8_validate(type.data(), static_cast<gssize>(type.size()), nullptr))
        return 0;
    const Value boxed(
        g_variant_new("(s@ay)", type.c_str(),
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, end + 1,
                                                static_cast<gsize>(data + size - (end + 1)), 1)));
    const Value arguments = unsealed(boxed.get());
    if (!arguments || FillsAHugeArray(target.iid, method, arguments.get()))
        return 0;

    const InterfaceMarshaler* marshaler = marshalerOf(target.iid);
    FUZZ_CHECK(marshaler, "no stub for the interface");
    CComPtr<IUnknown> itf;
    FUZZ_CHECK(target.object->QueryInterface(target.iid, reinterpret_cast<void**>(&itf)) == S_OK,
               "the interface");
    Codec codec;
    Value out;
    marshaler->stub(codec, itf, method, arguments.get(), out);
    return 0;
}
