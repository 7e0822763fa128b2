// The property bag, created by the standard activation call: its entries, their order and their errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comsafearray.h"
#include "com/comvariant.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// The tests drive one bag through its COM interface, with a new object for each test that is
// created after the base set-up and released before the base tear-down. Write, Read and Contents
// turn literals and standard containers into BSTRs, variants and safe arrays. Write and Read hand
// the HRESULT back unjudged, so a test can expect success or a particular error. After a refused
// call the tests fetch the error information through the base fixture, and then usually read the
// entry again to see what the bag still holds.
class PropertyBag : public UlvenicTest {
protected:
    void SetUp() override {
        UlvenicTest::SetUp();
        // A fatal failure in SetUp makes the framework skip the test body, so no test goes on to
        // call through a null bag.
        ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBPropertyBag, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IVarnoXBPropertyBag, reinterpret_cast<void**>(&bag)),
                  S_OK);
    }
    void TearDown() override {
        // The fixture object outlives TearDown, so without this line the bag would be released
        // only after the base class had finished its own tear-down.
        bag.Release();
        UlvenicTest::TearDown();
    }
    // The filter is a LONG so that tests can also pass numbers such as 7 or 16, and it is cast
    // just before the call.
    HRESULT Write(const char16_t* name, const VARIANT& value, LONG filter = qvrPropFilterType_EXACT) {
        return bag->WriteProperty(CComBSTR(name), value, static_cast<QvrPropFilterType>(filter));
    }
    HRESULT Read(const char16_t* name, CComVariant& value, LONG& filter) {
        // The start value -1 shows up in the caller's filter if the read sets no type, where 0
        // would look like a real filter type.
        QvrPropFilterType type = static_cast<QvrPropFilterType>(-1);
        // Tests reuse one variant for several reads. Clearing it frees the earlier value and keeps
        // it from being taken for the result of a read that failed.
        value.Clear();
        const HRESULT hr = bag->ReadProperty(CComBSTR(name), &type, &value);
        filter = type;
        return hr;
    }
    // Three parallel lists: the same index in each describes one entry of the bag.
    struct Listing {
        std::vector<std::u16string> names;
        std::vector<std::string> values;
        std::vector<LONG> filters;
    };
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which a function returning a Listing cannot do.
    Listing Contents() {
        CComVariant names, values, filters;
        // If the call left the size alone, -1 would become 4294967295 in the comparison with the
        // array's count and fail it, and the loop would not run.
        LONG size = -1;
        EXPECT_EQ(bag->Contents(&names, &values, &filters, &size), S_OK);
        EXPECT_EQ(names.vt, VT_ARRAY | VT_BSTR);
        EXPECT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
        EXPECT_EQ(filters.vt, VT_ARRAY | VT_I4);
        Listing listing;
        CComSafeArray<BSTR> nameArray;
        CComSafeArray<VARIANT> valueArray;
        CComSafeArray<LONG> filterArray;
        // CopyFrom duplicates the array, so the variant and the wrapper each free their own.
        EXPECT_EQ(nameArray.CopyFrom(names.parray), S_OK);
        EXPECT_EQ(valueArray.CopyFrom(values.parray), S_OK);
        EXPECT_EQ(filterArray.CopyFrom(filters.parray), S_OK);
        EXPECT_EQ(nameArray.GetCount(), static_cast<ULONG>(size));
        for (LONG i = 0; i < size; ++i) {
            listing.names.emplace_back(tessaly::com::view(nameArray[i]));
            CComVariant text;
            // Values of different types are compared as text: the number 6 becomes "6", while the
            // string "lower" stays as it is.
            VariantChangeType(&text, &valueArray[i], 0, VT_BSTR);
            listing.values.push_back(CComBSTR(tessaly::com::view(text.bstrVal)).utf8());
            listing.filters.push_back(filterArray[i]);
        }
        return listing;
    }

    CComPtr<IVarnoXBPropertyBag> bag;
};

TEST_F(PropertyBag, AValueAndItsFilterTypeAreReadBack) {
    // LIKE differs from the default of Write, so reading it back shows that the filter was really
    // stored.
    ASSERT_EQ(Write(u"copier", CComVariant(5), qvrPropFilterType_LIKE), S_OK);
    CComVariant value;
    LONG filter = 0;
    ASSERT_EQ(Read(u"copier", value, filter), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 5);
    EXPECT_EQ(filter, qvrPropFilterType_LIKE);
    // Written again, value and filter type are replaced.
    ASSERT_EQ(Write(u"copier", CComVariant(u"10.0.0.7")), S_OK);
    ASSERT_EQ(Read(u"copier", value, filter), S_OK);
    EXPECT_EQ(CComBSTR(tessaly::com::view(value.bstrVal)).utf8(), "10.0.0.7");
    EXPECT_EQ(filter, qvrPropFilterType_EXACT);
    ASSERT_EQ(Write(u"copier", CComVariant(1), 7), S_OK);
    ASSERT_EQ(Read(u"copier", value, filter), S_OK);
    EXPECT_EQ(filter, 7) << "any filter type is kept";
}

TEST_F(PropertyBag, AnEmptyStringOrNullRemovesTheName) {
    CComVariant null;
    null.vt = VT_NULL;
    // Each round first stores 5, so the failing read afterwards can only come from the removal
    // under test.
    for (const CComVariant& removal : {CComVariant(u""), CComVariant(static_cast<BSTR>(nullptr)), null}) {
        ASSERT_EQ(Write(u"copier", CComVariant(5)), S_OK);
        ASSERT_EQ(Write(u"copier", removal), S_OK);
        CComVariant value;
        LONG filter = 0;
        EXPECT_EQ(Read(u"copier", value, filter), TLB_QVR_E_NAME_NOT_FOUND);
        // Exactly one code is expected in each round, so the error of an earlier round must no
        // longer be listed.
        EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x8215030b"});
    }
    EXPECT_EQ(Write(u"never", null), S_OK) << "removing an absent name";
}

TEST_F(PropertyBag, AnEmptyValueIsRefusedAndTheEntryStays) {
    ASSERT_EQ(Write(u"copier", CComVariant(5)), S_OK);
    // A default variant is VT_EMPTY, which is an error, unlike VT_NULL or an empty string, which
    // remove the name.
    EXPECT_EQ(Write(u"copier", CComVariant()), TLB_QVR_E_EMPTY_VALUE);
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x8215030a"});
    CComVariant value;
    LONG filter = 0;
    ASSERT_EQ(Read(u"copier", value, filter), S_OK);
    EXPECT_EQ(value.lVal, 5);
}

TEST_F(PropertyBag, AValueThatCannotBeStoredKeepsTheOldEntry) {
    ASSERT_EQ(Write(u"copier", CComVariant(5), qvrPropFilterType_LIKE), S_OK);
    VARIANT broken;
    // A reference to a LONG with a null pointer has no value to copy. The old entry must therefore
    // not be given up before the new value has been copied successfully.
    broken.vt = VT_BYREF | VT_I4;
    broken.plVal = nullptr;
    EXPECT_EQ(Write(u"copier", broken), TLB_QVR_E_MAP_INSERT_FAILURE);
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x8215030e"});
    CComVariant value;
    LONG filter = 0;
    ASSERT_EQ(Read(u"copier", value, filter), S_OK);
    EXPECT_EQ(value.lVal, 5);
    EXPECT_EQ(filter, qvrPropFilterType_LIKE);
}

TEST_F(PropertyBag, TheNameIsCheckedFirst) {
    CComVariant value;
    // Both the name and the out pointers are bad here, and the name's error wins. With the name
    // "x" below, the missing type pointer is what gets reported.
    EXPECT_EQ(bag->ReadProperty(CComBSTR(u""), nullptr, nullptr), TLB_QVR_E_EMPTY_NAME);
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82150309"});
    EXPECT_EQ(bag->ReadProperty(nullptr, nullptr, &value), TLB_QVR_E_EMPTY_NAME);
    EXPECT_EQ(bag->WriteProperty(nullptr, CComVariant(1), qvrPropFilterType_EXACT), TLB_QVR_E_EMPTY_NAME);
    EXPECT_EQ(bag->ReadProperty(CComBSTR(u"x"), nullptr, &value), E_POINTER);
    LONG size = 0;
    EXPECT_EQ(bag->Contents(nullptr, &value, &value, &size), E_POINTER);
}

TEST_F(PropertyBag, ContentsListNamesInTheOrderOfTheirUtf8Bytes) {
    // Upper case before lower case; U+FF21 before U+1F600, whose surrogates come first in UTF-16.
    const std::u16string fullwidth = u"\uFF21";
    // In UTF-8 the two names are EF BC A1 and F0 9F 98 80. In UTF-16 the emoji starts with D83D,
    // which is below FF21, so sorting by units would swap them.
    const std::u16string emoji = u"\U0001F600";
    // The 16 marks this entry: it must turn up at index 3 with its name, not at index 0 where it
    // was written.
    ASSERT_EQ(Write(u"name", CComVariant(u"lower"), 16), S_OK);
    ASSERT_EQ(Write(u"Name", CComVariant(2)), S_OK);
    ASSERT_EQ(Write(emoji.c_str(), CComVariant(3)), S_OK);
    ASSERT_EQ(Write(fullwidth.c_str(), CComVariant(4)), S_OK);
    // After the shared B the next byte is C3 here and 75 in "Buro", so the plain spelling comes
    // first.
    ASSERT_EQ(Write(u"B\u00FCro", CComVariant(5)), S_OK);
    ASSERT_EQ(Write(u"Buro", CComVariant(6)), S_OK);
    const Listing listing = Contents();
    EXPECT_EQ(listing.names,
              (std::vector<std::u16string>{u"Buro", u"B\u00FCro", u"Name", u"name", fullwidth, emoji}));
    EXPECT_EQ(listing.values, (std::vector<std::string>{"6", "5", "2", "lower", "4", "3"}));
    EXPECT_EQ(listing.filters, (std::vector<LONG>{0, 0, 0, 16, 0, 0}));
}

TEST_F(PropertyBag, NamesThatDifferInAnyUnitStayApart) {
    // A lone surrogate has no valid UTF-8 form, and conversions commonly put U+FFFD in its place.
    // A key made that way would merge these two names into one entry.
    const std::u16string lone = u"a\xD800";
    const std::u16string replaced = u"a\uFFFD";
    ASSERT_EQ(Write(lone.c_str(), CComVariant(1)), S_OK);
    ASSERT_EQ(Write(replaced.c_str(), CComVariant(2)), S_OK);
    EXPECT_EQ(Contents().names.size(), 2u);
}

TEST_F(PropertyBag, AnEmptyBagHasThreeEmptyArrays) {
    // The helper also checks the array types and a size of 0, so empty variants in place of arrays
    // would fail.
    const Listing listing = Contents();
    EXPECT_TRUE(listing.names.empty());
    EXPECT_TRUE(listing.values.empty());
    EXPECT_TRUE(listing.filters.empty());
}

TEST_F(PropertyBag, StoresAndHandsOutCopies) {
    CComSafeArray<LONG> numbers(2);
    numbers[0] = 1;
    CComVariant array;
    array.vt = VT_ARRAY | VT_I4;
    // Detach passes ownership of the array to the variant, which frees it.
    array.parray = numbers.Detach();
    CComVariant inner(u"by reference");
    VARIANT byReference;
    // The variant only points to inner and does not own it. The bag has to follow the pointer when
    // writing, or the later change of inner would show in the read.
    byReference.vt = VT_BYREF | VT_VARIANT;
    byReference.pvarVal = &inner;
    ASSERT_EQ(Write(u"array", array), S_OK);
    ASSERT_EQ(Write(u"reference", byReference), S_OK);
    static_cast<LONG*>(array.parray->pvData)[0] = 9;
    inner = CComVariant(u"changed");
    CComVariant value;
    LONG filter = 0;
    ASSERT_EQ(Read(u"array", value, filter), S_OK);
    EXPECT_EQ(static_cast<const LONG*>(value.parray->pvData)[0], 1);
    // This alters the array that was handed out. The next read still gives 1, so the bag does not
    // share its storage with readers.
    static_cast<LONG*>(value.parray->pvData)[0] = 8;
    CComVariant again;
    ASSERT_EQ(Read(u"array", again, filter), S_OK);
    EXPECT_EQ(static_cast<const LONG*>(again.parray->pvData)[0], 1);
    ASSERT_EQ(Read(u"reference", value, filter), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(CComBSTR(tessaly::com::view(value.bstrVal)).utf8(), "by reference");
}

TEST_F(PropertyBag, ItsErrorsNameItsClass) {
    EXPECT_EQ(Write(u"", CComVariant(1)), TLB_QVR_E_EMPTY_NAME);
    // COM keeps a single error object per thread, so it is taken before further calls can replace
    // it.
    const ErrorText error = TakeError();
    EXPECT_EQ(error.source, "XBSDK.VarnoXBPropertyBag.1");
    EXPECT_NE(error.description.find("Name argument cannot be empty"), std::string::npos);
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(bag->QueryInterface(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBPropertyBag), S_OK);
    // S_FALSE is a success code, so the exact value is compared; a SUCCEEDED test could not tell
    // the two answers apart.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(PropertyBag, ItsDispatchTakesTheDefaultFilterType) {
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(bag->QueryInterface(&dispatch), S_OK);
    std::u16string method(u"WriteProperty");
    LPOLESTR names[] = {method.data()};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    // Invoke expects arguments from last to first, so the value 3 stands before the name. The
    // filter type, which would be the third argument, is left out.
    CComVariant arguments[2] = {CComVariant(3), CComVariant(u"copier")};
    DISPPARAMS parameters{arguments, nullptr, 2, 0};
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr),
              S_OK);
    CComVariant value;
    LONG filter = -1;
    ASSERT_EQ(Read(u"copier", value, filter), S_OK);
    EXPECT_EQ(value.lVal, 3);
    EXPECT_EQ(filter, qvrPropFilterType_EXACT);
}

} // namespace
} // namespace ulvenic::testing
