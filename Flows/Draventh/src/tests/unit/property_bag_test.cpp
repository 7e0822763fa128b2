// The execution's property bag: exact names, copies of values, and its refusals.
#include "execution/property_bag.h"

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/combstr.h"

namespace draventh {
namespace {

TEST(PropertyBag, KeepsCopiesUnderExactNames) {
    const CComPtr<IPropertyBag> bag = CQVRPropertyBag::Create();
    CComVariant prefix(CComBSTR(u"Scan"));
    ASSERT_EQ(bag->Write(u"FileNameBase", &prefix), S_OK);
    // Changing the caller's variant after Write proves that the bag holds its own copy: the read
    // below still gives Scan.
    prefix = CComVariant(CComBSTR(u"changed after the write"));
    CComVariant read;
    ASSERT_EQ(bag->Read(u"FileNameBase", &read, nullptr), S_OK);
    ASSERT_EQ(read.vt, VT_BSTR);
    EXPECT_EQ(tessaly::com::view(read.bstrVal), u"Scan");
    CComVariant useDate(1);
    ASSERT_EQ(bag->Write(u"UseDate", &useDate), S_OK);
    CComVariant replaced(0);
    // A second Write under a stored name replaces the value. 1 goes in first and 0 after it, so
    // the read gives 0, still as VT_I4.
    ASSERT_EQ(bag->Write(u"UseDate", &replaced), S_OK);
    CComVariant number;
    ASSERT_EQ(bag->Read(u"UseDate", &number, nullptr), S_OK);
    EXPECT_EQ(number.vt, VT_I4);
    EXPECT_EQ(number.lVal, 0);
    CComVariant none;
    // Both failed reads must also leave none untouched, which the check for VT_EMPTY after them
    // confirms.
    EXPECT_EQ(bag->Read(u"filenamebase", &none, nullptr), E_FAIL) << "names have case";
    EXPECT_EQ(bag->Read(u"DateFormat", &none, nullptr), E_FAIL);
    EXPECT_EQ(none.vt, VT_EMPTY);
    EXPECT_EQ(bag->Read(nullptr, &none, nullptr), E_INVALIDARG);
    // UseDate is stored by now, so only the null variant can cause this refusal; an unknown name
    // would give E_FAIL instead.
    EXPECT_EQ(bag->Read(u"UseDate", nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Write(nullptr, &useDate), E_INVALIDARG);
    EXPECT_EQ(bag->Write(u"UseDate", nullptr), E_INVALIDARG);
}

} // namespace
} // namespace draventh
