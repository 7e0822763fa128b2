// A type library interface implemented with IDispatchImpl: late-bound calls reach it as its metadata says.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "XBSDKLib_dispatch.h"
#include "com/dispatch_impl.h"

namespace {

// A small in-memory property bag. It implements only IUnknown and the interface's own three
// methods; GetIDsOfNames and Invoke come from IDispatchImpl, which turns late-bound calls into
// calls of these methods with the help of the metadata.
class Bag final : public IDispatchImpl<IVarnoXBPropertyBag> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IVarnoXBPropertyBag) ? this
                                                                                                  : nullptr;
        return *ppv != nullptr ? S_OK : E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the test's stack: Release must not
    // delete it, and QueryInterface has no count to raise.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT ReadProperty(BSTR name, QvrPropFilterType* filterType, VARIANT* value) override {
        // The key is built from the BSTR's stored length and not up to a terminator, in the same
        // way as in WriteProperty, so both methods form the same key for a name.
        auto it = entries.find(std::u16string(name, SysStringLen(name)));
        if (it == entries.end())
            return E_INVALIDARG;
        *filterType = it->second.second;
        value->vt = VT_BSTR;
        // The string is a fresh allocation that passes to the caller, who has to release it with
        // VariantClear.
        value->bstrVal = SysAllocString(it->second.first.c_str());
        return S_OK;
    }
    HRESULT WriteProperty(BSTR name, VARIANT value, QvrPropFilterType filterType) override {
        if (value.vt != VT_BSTR)
            return E_INVALIDARG;
        // The text is copied into the map, so the caller may free its VARIANT afterwards. Writing
        // a name again replaces both its value and its filter.
        entries[std::u16string(name, SysStringLen(name))] = {std::u16string(value.bstrVal), filterType};
        return S_OK;
    }
    HRESULT Contents(VARIANT*, VARIANT*, VARIANT*, LONG* size) override {
        *size = static_cast<LONG>(entries.size());
        return S_OK;
    }

    std::map<std::u16string, std::pair<std::u16string, QvrPropFilterType>> entries;
};

// The returned VARIANT owns a new BSTR. Whoever calls this must clear it, as the end of the test
// does.
VARIANT text(const char16_t* s) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

TEST(PropertyBagDispatch, WriteWithDefaultFilterThenReadBack) {
    Bag bag;
    IDispatch* d = &bag;
    // The first name is the member and the following ones are its parameters. The lower-case
    // spelling shows that lookup ignores case.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"writeproperty"), const_cast<LPOLESTR>(u"filtertype")};
    DISPID ids[2] = {};
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    // Parameter identifiers are zero-based positions, so the third parameter gets 2. That this
    // equals WriteProperty's own dispid is a coincidence.
    EXPECT_EQ(ids[1], 2) << "FilterType is the third parameter";

    // WriteProperty("model", "KV-1"): FilterType left out takes qvrPropFilterType_EXACT.
    VARIANT write[] = {text(u"KV-1"), text(u"model")};
    // DISPPARAMS holds arguments last to first, so the name is in write[1] and the value in
    // write[0]. The final 0 says that none is named.
    DISPPARAMS p{write, nullptr, 2, 0};
    ASSERT_EQ(d->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(bag.entries.at(u"model").second, qvrPropFilterType_EXACT);

    // WriteProperty("site", "lab", FilterType:=16) with the filter named.
    VARIANT named[] = {{}, text(u"lab"), text(u"site")};
    named[0].vt = VT_I4;
    named[0].lVal = qvrPropFilterType_LIKE;
    // Named arguments come first in the array, and this list gives the parameter position for
    // each: named[0] goes to parameter 2. The other two remain positional and in reverse order.
    DISPID which[] = {2};
    DISPPARAMS q{named, which, 3, 1};
    ASSERT_EQ(d->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &q, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(bag.entries.at(u"site").second, qvrPropFilterType_LIKE);

    // ReadProperty("site", [out] filter) answers the value as its result and the filter through the
    // reference.
    LONG filter = -1;
    VARIANT read[2];
    read[0].vt = VT_BYREF | VT_I4;
    read[0].plVal = &filter;
    read[1] = text(u"site");
    // Only two arguments are passed: the return value is not among them and arrives through the
    // result argument of Invoke.
    DISPPARAMS r{read, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &r, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(filter, qvrPropFilterType_LIKE);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"lab");

    // Frees the strings this test owns, including the one that ReadProperty allocated. named[0]
    // holds an integer and read[0] a reference to a local, so neither has anything to free.
    for (auto* v : {&write[0], &write[1], &named[1], &named[2], &read[1], &result})
        VariantClear(v);
}

} // namespace
