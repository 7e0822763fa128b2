// The table of named objects: no references held, exact names, lower bound 1 in the enumeration.
#include "registry/object_registry.h"

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/comsafearray.h"
#include "com/comvariant.h"

namespace casperon {
namespace {

// An IDispatch that counts its references; nothing else is asked of it.
struct CountedObject final : IDispatch {
    CountedObject() = default;
    virtual ~CountedObject() = default;
    // Starts at 1 for the test that owns the object. Release does not delete at 0, as the objects
    // live on the stack, so the tests can read the count at any time.
    ULONG refs = 1;
    // Refuses every interface, IUnknown included, so the registry has to work with the pointer it
    // was given.
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

// The count stays at 1 after registration, so the registry does not keep the object alive: its
// owner must revoke the name before the object goes. GetXBObject raises the count to 2, and that
// reference is the caller's to release.
TEST(ObjectRegistry, RegistersWithoutAReferenceAndHandsOutOne) {
    ObjectRegistry registry;
    CountedObject first, second;
    const CComBSTR name(u"flows");
    ASSERT_EQ(registry.RegisterXBObject(name, &first), S_OK);
    EXPECT_EQ(first.refs, 1u);
    // A taken name is refused and the first object stays, as the lookup below confirms.
    EXPECT_EQ(registry.RegisterXBObject(name, &second), TLB_QVR_E_ALREADYEXISTS);
    IDispatch* found = nullptr;
    ASSERT_EQ(registry.GetXBObject(name, &found), S_OK);
    EXPECT_EQ(found, &first);
    EXPECT_EQ(first.refs, 2u);
    found->Release();
    EXPECT_EQ(registry.RevokeXBObject(name), S_OK);
    EXPECT_EQ(registry.RevokeXBObject(name), TLB_QVR_E_NOTEXIST);
    // S_FALSE is a success code, so a caller must compare with S_OK; SUCCEEDED would be true for
    // an unknown name as well.
    EXPECT_EQ(registry.IsXBObjectRegistered(name), S_FALSE);
}

TEST(ObjectRegistry, NamesAreExactAndTheEmptyNameIsOne) {
    ObjectRegistry registry;
    CountedObject object;
    ASSERT_EQ(registry.RegisterXBObject(CComBSTR(u"Flows"), &object), S_OK);
    // Starts as a non-null pointer so that the check below proves that a failed lookup clears it.
    IDispatch* found = reinterpret_cast<IDispatch*>(&object);
    EXPECT_EQ(registry.GetXBObject(CComBSTR(u"flows"), &found), TLB_QVR_E_NOTEXIST);
    EXPECT_EQ(found, nullptr);
    // The empty name is an ordinary key: unknown until registered, then found. A null name is an
    // invalid argument instead.
    EXPECT_EQ(registry.IsXBObjectRegistered(CComBSTR(u"")), S_FALSE);
    ASSERT_EQ(registry.RegisterXBObject(CComBSTR(u""), &object), S_OK);
    EXPECT_EQ(registry.IsXBObjectRegistered(CComBSTR(u"")), S_OK);
}

// A null output pointer gives E_POINTER, a null name or object E_INVALIDARG. The first call also
// shows that the pointer is checked before the lookup, since "a" is not registered.
TEST(ObjectRegistry, RefusesNullArguments) {
    ObjectRegistry registry;
    CountedObject object;
    IDispatch* found = nullptr;
    EXPECT_EQ(registry.GetXBObject(CComBSTR(u"a"), nullptr), E_POINTER);
    EXPECT_EQ(registry.GetXBObject(nullptr, &found), E_INVALIDARG);
    EXPECT_EQ(registry.RegisterXBObject(nullptr, &object), E_INVALIDARG);
    EXPECT_EQ(registry.RegisterXBObject(CComBSTR(u"a"), nullptr), E_INVALIDARG);
    EXPECT_EQ(registry.RevokeXBObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(registry.IsXBObjectRegistered(nullptr), E_INVALIDARG);
    EXPECT_EQ(registry.EnumerateXBObject(nullptr), E_POINTER);
}

TEST(ObjectRegistry, EnumeratesInNameOrderFromOne) {
    ObjectRegistry registry;
    CComVariant names;
    // An empty registry answers S_FALSE and leaves the variant empty, so a caller must look at the
    // result or the type before using the array.
    EXPECT_EQ(registry.EnumerateXBObject(&names), S_FALSE);
    EXPECT_EQ(names.vt, VT_EMPTY);
    CountedObject a, b;
    // Registered as b, then a, so that the order found below can come from sorting but not from
    // the order of registration.
    ASSERT_EQ(registry.RegisterXBObject(CComBSTR(u"b"), &b), S_OK);
    ASSERT_EQ(registry.RegisterXBObject(CComBSTR(u"a"), &a), S_OK);
    ASSERT_EQ(registry.EnumerateXBObject(&names), S_OK);
    ASSERT_EQ(names.vt, VT_ARRAY | VT_BSTR);
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(names.parray, 1, &lower);
    SafeArrayGetUBound(names.parray, 1, &upper);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 2);
    for (LONG index = 1; index <= 2; ++index) {
        // SafeArrayGetElement hands out a copy of the string that the caller must free, so each
        // pass uses a new CComBSTR.
        CComBSTR name;
        ASSERT_EQ(SafeArrayGetElement(names.parray, &index, &name), S_OK);
        EXPECT_EQ(name.utf8(), index == 1 ? "a" : "b");
    }
}

} // namespace
} // namespace casperon
