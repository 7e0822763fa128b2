/*
 * Checks the SAFEARRAY calls on one-dimensional arrays: bounds and indexing, copying of BSTR and
 * VARIANT elements, locking, resizing and refused arguments. The tests share no state. An array is
 * created and destroyed within the test that uses it, either directly or through a VARIANT that
 * has come to own it.
 */
#include <gtest/gtest.h>

#include "com/safearray.h"

using tessaly::com::view;

TEST(SafeArray, BoundsZeroAndOne) {
    // The upper bound is lower + count - 1, so three elements from -3 end at -1 and the valid
    // indices are -3, -2 and -1.
    for (LONG lower : {0, 1, -3}) {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, lower, 3);
        ASSERT_NE(psa, nullptr);
        LONG lb = 99, ub = 99;
        EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
        EXPECT_EQ(lb, lower);
        EXPECT_EQ(ub, lower + 2);
        for (LONG i = lower; i <= ub; ++i) {
            LONG value = i * 10;
            EXPECT_EQ(SafeArrayPutElement(psa, &i, &value), S_OK);
        }
        for (LONG i = lower; i <= ub; ++i) {
            LONG value = 0;
            EXPECT_EQ(SafeArrayGetElement(psa, &i, &value), S_OK);
            EXPECT_EQ(value, i * 10);
        }
        // One step past either end: for a lower bound of 1 these are 0 and 4.
        LONG outside[] = {lower - 1, ub + 1};
        for (LONG i : outside) {
            LONG value = 0;
            EXPECT_EQ(SafeArrayGetElement(psa, &i, &value), DISP_E_BADINDEX);
            EXPECT_EQ(SafeArrayPutElement(psa, &i, &value), DISP_E_BADINDEX);
        }
        // Dimensions are numbered from 1, so a vector has no dimension 2.
        EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
}

TEST(SafeArray, BstrElementsAreCopied) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 2);
    BSTR text = SysAllocString(u"one");
    LONG i = 1;
    // For VT_BSTR the string itself is passed, not its address. The array keeps its own copy, so
    // text can be freed straight away.
    ASSERT_EQ(SafeArrayPutElement(psa, &i, text), S_OK);
    SysFreeString(text);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(view(got), u"one");
    SysFreeString(got);
    // Element 2 was never set and reads back as a null string, still with S_OK.
    i = 2;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(got, nullptr);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    // The source goes first, so the reads below prove that the copy has strings of its own.
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    i = 1;
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
    EXPECT_EQ(view(got), u"one");
    SysFreeString(got);
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, VariantElementsAndLocking) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"held");
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
    VariantClear(&v);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(view(static_cast<VARIANT*>(data)->bstrVal), u"held");
    // The refused destroy leaves the array intact. One unaccess balances the one access, and a
    // second finds no lock to release.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

    VARIANT holder;
    holder.vt = VT_ARRAY | VT_VARIANT;
    // From here holder owns psa. Clearing it destroys the array, so the test must not call
    // SafeArrayDestroy as well.
    holder.parray = psa;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
    EXPECT_NE(copy.parray, psa);
    EXPECT_EQ(VariantClear(&holder), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(SafeArray, RedimKeepsElements) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 2);
    BYTE* data = static_cast<BYTE*>(psa->pvData);
    data[0] = 7;
    data[1] = 8;
    // The count comes first in the bound, then the lower bound: four elements from index 0.
    SAFEARRAYBOUND bigger{4, 0};
    ASSERT_EQ(SafeArrayRedim(psa, &bigger), S_OK);
    // Resizing may move the storage, so the pointer is fetched again.
    data = static_cast<BYTE*>(psa->pvData);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[1], 8);
    EXPECT_EQ(data[3], 0);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, BadArguments) {
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    SAFEARRAYBOUND two[2] = {{1, 0}, {1, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);
    EXPECT_EQ(SafeArrayGetElement(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}
