// The flow object's surface in this process: options by key, the option sets by query, several options at
// once, the settings dialogs, and its property bag form.
#include "flow/varno_flow_lgcy.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "com/bstr.h"
#include "com/comsafearray.h"
#include "com/errorinfo.h"
#include "com/runtime.h"
#include "framework/locale.h"

namespace draventh {
namespace {

using tessaly::com::view;

// A property bag that keeps typed values and converts reads to the type asked for (an empty text reads as the
// type's zero, as the flow handler's bag reads it), noting the writes.
class TypedBag final : public IPropertyBag {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IPropertyBag)
            return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    // The bags are locals of the tests, so the counts are fixed and no Release may delete one.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        const auto found = values.find(name);
        // This is the error that a load from an incomplete bag is expected to hand on unchanged.
        if (found == values.end())
            return E_INVALIDARG;
        // The value is left as the caller set it up, so the caller must pass in a zero of the type
        // it asks for.
        if (found->second.vt == VT_BSTR && SysStringLen(found->second.bstrVal) == 0 && value->vt != VT_BSTR)
            return S_OK;
        // value->vt is input as well as output: it names the type the stored value is converted
        // to.
        return VariantChangeType(value, &found->second, 0, value->vt);
    }
    HRESULT Write(LPCOLESTR name, VARIANT* value) override {
        // Keeps order and repeats, which the map cannot show.
        written.emplace_back(name);
        values[name] = *value;
        return S_OK;
    }

    std::map<std::u16string, CComVariant> values;
    std::vector<std::u16string> written;
};

class FlowObject : public ::testing::Test {
protected:
    void SetUp() override {
        // SUCCEEDED also accepts S_FALSE, the answer when the thread was initialized before.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_EQ(CVarnoFlowLgcy::CreateInstance(&flow), S_OK);
        ASSERT_EQ(flow->QueryInterface(&persist), S_OK);
    }
    void TearDown() override {
        // Both interfaces must go before CoUninitialize; left to the members' destructors, they
        // would be released after it.
        persist.Release();
        flow.Release();
        CoUninitialize();
    }
    // A refused read is checked through `expected`; the value returned is then whatever the call
    // left in the variant.
    CComVariant Get(const char16_t* key, HRESULT expected = S_OK) {
        CComVariant value;
        EXPECT_EQ(flow->get_Property(CComBSTR(key), &value), expected) << tessaly::com::toUtf8(key);
        return value;
    }
    HRESULT Put(const char16_t* key, const CComVariant& value) {
        return flow->put_Property(CComBSTR(key), value);
    }
    struct Properties {
        HRESULT hr;
        std::vector<std::u16string> names;
        // The defaults describe an empty range, which is what a failed query returns.
        LONG lower = 0, upper = -1;
    };
    Properties Query(const char16_t* query) {
        CComVariant names, values;
        // A null query and an empty one must stay apart: the first is refused, the second is
        // valid.
        Properties result{flow->GetProperties(query ? CComBSTR(query) : CComBSTR(), &names, &values), {}};
        if (FAILED(result.hr)) {
            // A failure must leave both results empty, so a caller has nothing to free.
            EXPECT_EQ(names.vt, VT_EMPTY);
            EXPECT_EQ(values.vt, VT_EMPTY);
            return result;
        }
        EXPECT_EQ(names.vt, VT_ARRAY | VT_BSTR);
        EXPECT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
        const CComSafeArray<BSTR> keys(names.parray);
        const CComSafeArray<VARIANT> read(values.parray);
        // Equal bounds let one index join a name to its value.
        EXPECT_EQ(read.GetLowerBound(), keys.GetLowerBound());
        EXPECT_EQ(read.GetUpperBound(), keys.GetUpperBound());
        result.lower = keys.GetLowerBound();
        result.upper = keys.GetUpperBound();
        // The upper bound is inclusive: 1 to 6 gives six names.
        for (LONG i = result.lower; i <= result.upper; ++i)
            result.names.emplace_back(view(keys.GetAt(i)));
        return result;
    }
    // GetErrorInfo takes the thread's error object away, so a second call is true only if a new
    // error was reported in between.
    static bool ErrorInfoSet() {
        CComPtr<IErrorInfo> info;
        return GetErrorInfo(0, &info) == S_OK && info;
    }

    CComPtr<IVarnoXBFlow> flow;
    CComPtr<IPersistPropertyBag> persist;
};

TEST_F(FlowObject, PropertyReadsAndWritesTheTableByKey) {
    ASSERT_EQ(persist->InitNew(), S_OK);
    const CComVariant description = Get(u"_FlowDescription");
    EXPECT_EQ(std::u16string(view(description.bstrVal)), u"Varno QVR Legacy Flow");
    const CComVariant sheet = Get(u"_FlowStyleSheet");
    EXPECT_EQ(tessaly::com::toUtf8(view(sheet.bstrVal)),
              "res://" + QVR::ModuleLocale().Resources().resourceModulePath() + "/302");
    EXPECT_EQ(Get(u"Image").vt, VT_BOOL);
    // -1 is VARIANT_TRUE as a plain 16-bit number, so this write goes through a conversion to the
    // option's type.
    EXPECT_EQ(Put(u"Image", CComVariant(SHORT(-1))), S_OK);
    EXPECT_EQ(Get(u"Image").boolVal, VARIANT_TRUE);
    // A value that cannot be converted fails without touching the stored one.
    EXPECT_EQ(Put(u"Image", CComVariant(u"maybe")), E_FAIL);
    EXPECT_EQ(Get(u"Image").boolVal, VARIANT_TRUE);
    struct Refused {
        const char16_t* key;
        HRESULT get;
        HRESULT put;
    };
    // The first two keys do exist, as the save test shows, but are closed to callers in both
    // directions. For an unknown key, reading and writing give different errors. The last row
    // shows that keys are case-sensitive: Image/Despeckle is a valid one.
    for (const Refused& r :
         {Refused{u"_FlowId", E_INVALIDARG, E_INVALIDARG},
          Refused{u"_FlowTimeLastUsed", E_INVALIDARG, E_INVALIDARG},
          Refused{u"Nope", E_NOTIMPL, E_INVALIDARG}, Refused{u"image/despeckle", E_NOTIMPL, E_INVALIDARG}}) {
        Get(r.key, r.get);
        EXPECT_EQ(Put(r.key, CComVariant(true)), r.put) << tessaly::com::toUtf8(r.key);
    }
    CComVariant value;
    EXPECT_EQ(flow->get_Property(nullptr, &value), E_INVALIDARG);
    EXPECT_EQ(flow->get_Property(CComBSTR(u"Image"), nullptr), E_POINTER);
    EXPECT_EQ(flow->put_Property(nullptr, CComVariant(true)), E_INVALIDARG);
    // An empty variant is refused as an argument, unlike "maybe", which fails in the conversion.
    EXPECT_EQ(Put(u"Image", CComVariant()), E_INVALIDARG);
    CComVariant id;
    ASSERT_EQ(flow->get_ID(&id), S_OK);
    // A GUID's 36 characters and its two braces.
    EXPECT_EQ(SysStringLen(id.bstrVal), 38u);
    EXPECT_EQ(id.bstrVal[0], u'{');
    EXPECT_EQ(flow->get_ID(nullptr), E_INVALIDARG);
}

TEST_F(FlowObject, GetPropertiesSelectsByCategory) {
    struct Case {
        const char16_t* query;
        HRESULT hr;
        std::size_t count;
    };
    for (const Case& c :
         {Case{u"*", S_OK, 29}, Case{u"", S_OK, 9}, Case{u"Image/*", S_OK, 6}, Case{u"Image/", S_OK, 6},
          Case{u"Image/Metadata/*", S_OK, 2}, Case{u"Ocr/*", S_OK, 5}, Case{u"Image", E_INVALIDARG, 0},
          Case{u"image/*", E_INVALIDARG, 0}, Case{nullptr, E_INVALIDARG, 0}}) {
        const Properties got = Query(c.query);
        EXPECT_EQ(got.hr, c.hr) << (c.query ? tessaly::com::toUtf8(c.query) : "null");
        EXPECT_EQ(got.names.size(), c.count) << (c.query ? tessaly::com::toUtf8(c.query) : "null");
        if (SUCCEEDED(c.hr)) {
            // The arrays start at 1, not 0, so callers must ask for the bounds.
            EXPECT_EQ(got.lower, 1);
        }
    }
    const Properties image = Query(u"Image/*");
    EXPECT_EQ(image.upper, 6);
    // The order is checked too, not only the set of names.
    EXPECT_EQ(image.names,
              (std::vector<std::u16string>{u"Image/Despeckle", u"Image/Straighten", u"Image/AutoCrop",
                                           u"Image/Compress", u"Image/ShowICTProgress", u"Image/QFactor"}));
    const Properties flags = Query(u"");
    EXPECT_EQ(flags.names.front(), u"_FlowDescription");
    EXPECT_EQ(flags.names.back(), u"LaunchPgm");
    CComVariant names;
    EXPECT_EQ(flow->GetProperties(CComBSTR(u"*"), &names, nullptr), E_POINTER);
}

TEST_F(FlowObject, SetPropertiesWritesInOrderAndRefusesUnequalBounds) {
    const auto arrays = [](LONG namesFrom, LONG valuesFrom,
                           std::vector<std::pair<const char16_t*, CComVariant>> items) {
        CComSafeArray<BSTR> keys(static_cast<ULONG>(items.size()), namesFrom);
        CComSafeArray<VARIANT> values(static_cast<ULONG>(items.size()), valuesFrom);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // GetAt gives a reference to the element, so the new string is handed to the array,
            // which frees it later. Storing a literal here would break that.
            keys.GetAt(namesFrom + LONG(i)) = SysAllocString(items[i].first);
            VariantCopy(&values.GetAt(valuesFrom + LONG(i)), &items[i].second);
        }
        CComVariant n, v;
        n.vt = VT_ARRAY | VT_BSTR;
        // Detach passes ownership on to the variant, so the array is destroyed once, by the
        // variant, and not by the local wrapper too.
        n.parray = keys.Detach();
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = values.Detach();
        return std::pair{n, v};
    };
    // Both arrays have three items, but one runs from 0 to 2 and the other from 1 to 3. Equal
    // counts are not enough, and the refusal comes before the first write.
    auto [n1, v1] = arrays(0, 1,
                           {{u"Image", CComVariant(true)},
                            {u"SendEmail", CComVariant(true)},
                            {u"LaunchPgm", CComVariant(true)}});
    EXPECT_EQ(flow->SetProperties(n1, v1), E_INVALIDARG);
    EXPECT_EQ(Get(u"Image").boolVal, VARIANT_FALSE) << "nothing written";
    // Image is written, _FlowId is passed over without an error, SendEmail fails because "no" is
    // no boolean, and LaunchPgm is never reached. There is no roll-back, so a failed call can
    // leave part of its options changed.
    auto [n2, v2] = arrays(1, 1,
                           {{u"Image", CComVariant(true)},
                            {u"_FlowId", CComVariant(u"{x}")},
                            {u"SendEmail", CComVariant(u"no")},
                            {u"LaunchPgm", CComVariant(true)}});
    EXPECT_EQ(flow->SetProperties(n2, v2), E_FAIL);
    EXPECT_EQ(Get(u"Image").boolVal, VARIANT_TRUE) << "the writes before the failure stay";
    EXPECT_EQ(Get(u"LaunchPgm").boolVal, VARIANT_FALSE) << "the writes after it are not made";
    CComVariant id;
    ASSERT_EQ(flow->get_ID(&id), S_OK);
    EXPECT_NE(std::u16string(view(id.bstrVal)), u"{x}") << "the identifier is skipped";
    // Plain values are refused even when they would make a valid pair; both arguments must be
    // arrays.
    EXPECT_EQ(flow->SetProperties(CComVariant(u"Image"), CComVariant(true)), E_INVALIDARG);
    EXPECT_TRUE(ErrorInfoSet());
}

TEST_F(FlowObject, DisplayWindowMakesTheCategoryThenAsksForItsDialog) {
    // A false last argument is refused for a category that is otherwise valid.
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Image"), VARIANT_FALSE), E_INVALIDARG);
    EXPECT_TRUE(ErrorInfoSet());
    EXPECT_EQ(flow->DisplayWindow(1, nullptr, VARIANT_TRUE), E_INVALIDARG);
    // The option's type tells whether its category object exists: it reads as text before the
    // object is made and as a boolean after. The two refused calls above must not have made it.
    EXPECT_EQ(Get(u"Image/Compress").vt, VT_BSTR) << "no dialog was asked for";
    // The dialog itself is not available, but the object is made before that answer is given.
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Image"), VARIANT_TRUE), E_NOTIMPL);
    EXPECT_EQ(Get(u"Image/Compress").vt, VT_BOOL) << "the category object was made";
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"MoveToFolder"), VARIANT_TRUE), E_NOTIMPL);
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"LaunchPgm"), VARIANT_TRUE), E_NOTIMPL);
    // OCR gives an error of its own here, not the E_NOTIMPL of the other categories.
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Ocr"), VARIANT_TRUE), TLB_QVR_E_OCR_COMP);
    // Drops the error object left by the calls above, so the last check speaks only of the two
    // unknown names.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Foo"), VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u""), VARIANT_TRUE), E_INVALIDARG);
    EXPECT_FALSE(ErrorInfoSet()) << "an unknown category is not reported";
}

TEST_F(FlowObject, SaveWritesEveryKeyButTheStyleSheetOnlyWhenDirty) {
    ASSERT_EQ(persist->InitNew(), S_OK);
    // The category is switched on first, then given an option whose text can be recognized after
    // the round trip.
    ASSERT_EQ(Put(u"Ocr", CComVariant(true)), S_OK);
    ASSERT_EQ(Put(u"Ocr/Dictionary", CComVariant(u"legal")), S_OK);
    TypedBag bag;
    ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK) << "the absent OCR component does not fail the save";
    // The count covers the identifier and the time of last use, which get_Property refuses to
    // show.
    ASSERT_EQ(bag.written.size(), 30u);
    EXPECT_EQ(bag.written.front(), u"_FlowId");
    EXPECT_EQ(bag.written[2], u"_FlowTimeLastUsed");
    EXPECT_EQ(bag.values.count(u"_FlowStyleSheet"), 0u);
    EXPECT_EQ(std::u16string(view(bag.values[u"Ocr/Dictionary"].bstrVal)), u"legal");
    // The test never touched an Image option, so it was the save that made this object.
    EXPECT_EQ(bag.values[u"Image/Compress"].vt, VT_BOOL) << "the image category object was made";
    TypedBag again;
    // The third argument asks for all properties, yet the dirty state decides: the first save
    // cleared it, so this one succeeds and writes nothing.
    ASSERT_EQ(persist->Save(&again, TRUE, TRUE), S_OK);
    EXPECT_TRUE(again.written.empty()) << "nothing changed since the last save";
    EXPECT_EQ(persist->Save(nullptr, TRUE, TRUE), E_POINTER);

    // Loaded by another object, which then has nothing to save.
    CComPtr<IVarnoXBFlow> other;
    ASSERT_EQ(CVarnoFlowLgcy::CreateInstance(&other), S_OK);
    CComPtr<IPersistPropertyBag> loader;
    ASSERT_EQ(other->QueryInterface(&loader), S_OK);
    ASSERT_EQ(loader->Load(&bag, nullptr), S_OK);
    CComVariant id, loadedId;
    // The identifier is part of the saved state, so the loaded object takes over the first one's
    // in place of its own.
    ASSERT_EQ(flow->get_ID(&id), S_OK);
    ASSERT_EQ(other->get_ID(&loadedId), S_OK);
    EXPECT_EQ(std::u16string(view(loadedId.bstrVal)), std::u16string(view(id.bstrVal)));
    CComVariant dictionary;
    ASSERT_EQ(other->get_Property(CComBSTR(u"Ocr/Dictionary"), &dictionary), S_OK);
    EXPECT_EQ(std::u16string(view(dictionary.bstrVal)), u"legal");
    TypedBag after;
    // Load must leave the object unchanged in its own eyes, or merely opening a flow would make it
    // look edited.
    ASSERT_EQ(loader->Save(&after, TRUE, TRUE), S_OK);
    EXPECT_TRUE(after.written.empty());
}

TEST_F(FlowObject, ABagLackingAKeyFailsTheLoadWithTheBagsError) {
    TypedBag bag;
    // No InitNew came before, so a new object counts as dirty from the start; otherwise the bag
    // would stay empty.
    ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
    // One entry of the flow itself and options from two categories, so the error must come through
    // from each of these places.
    for (const char16_t* missing : {u"_FlowId", u"Image/QFactor", u"LaunchPgm/CmdArgType"}) {
        // A fresh copy for each key, so only one is missing at a time, and a new object, so a
        // failed load cannot affect the next one.
        TypedBag lacking = bag;
        lacking.values.erase(missing);
        CComPtr<IVarnoXBFlow> other;
        ASSERT_EQ(CVarnoFlowLgcy::CreateInstance(&other), S_OK);
        CComPtr<IPersistPropertyBag> loader;
        ASSERT_EQ(other->QueryInterface(&loader), S_OK);
        EXPECT_EQ(loader->Load(&lacking, nullptr), E_INVALIDARG) << tessaly::com::toUtf8(missing);
    }
    TypedBag without = bag;
    without.values.erase(u"_FlowStyleSheet");
    EXPECT_EQ(persist->Load(&without, nullptr), S_OK) << "the style sheet is never read";
    EXPECT_EQ(persist->Load(nullptr, nullptr), E_POINTER);
}

TEST_F(FlowObject, TheRestOfTheSurface) {
    qvrFlowCaps caps{};
    ASSERT_EQ(flow->GetCaps(&caps), S_OK);
    // 15 sets the four lowest bits and no other.
    EXPECT_EQ(static_cast<int>(caps), 15);
    EXPECT_EQ(flow->GetCaps(nullptr), E_POINTER);
    // The pointer starts as a value that is not null and is never followed, so the check below
    // proves that the call clears it even though it fails.
    IDispatch* parent = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(flow->get_Parent(&parent), E_NOTIMPL);
    EXPECT_EQ(parent, nullptr);
    CComBSTR text;
    EXPECT_EQ(flow->GetHTMLDisplay(0, CComBSTR(u"Image"), &text), E_NOTIMPL);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VarnoFlowLgcy);
    // A null argument gives E_FAIL here, not the E_POINTER that GetCaps and Save return.
    EXPECT_EQ(persist->GetClassID(nullptr), E_FAIL);
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(flow->QueryInterface(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBFlow), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPersistPropertyBag), S_OK);
    // S_FALSE is the answer for an interface without rich error information, so a caller must
    // compare with S_OK; SUCCEEDED would accept both.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(flow->QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    // A client that wants the flow's events connects through this point, so it must be found by
    // the event interface's id.
    EXPECT_EQ(container->FindConnectionPoint(DIID__IVarnoXBFlowEvents, &point), S_OK);
}

} // namespace
} // namespace draventh
