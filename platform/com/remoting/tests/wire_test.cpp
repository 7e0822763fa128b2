#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch.h"
#include "com/remoting/sealed.h"
#include "com/remoting/wire.h"
#include "loopback.h"

using namespace tessaly::com::remoting;

namespace {

using loopback::overTheWire;

template <class T>
T roundTrip(Codec& codec, const T& in) {
    Value sent;
    EXPECT_EQ(Wire<T>::put(codec, in, sent), S_OK);
    EXPECT_TRUE(hasType(sent.get(), Wire<T>::signature()));
    T out{};
    EXPECT_EQ(Wire<T>::get(codec, overTheWire(sent).get(), out), S_OK);
    return out;
}

Value parse(const char* text) {
    GError* error = nullptr;
    GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    EXPECT_EQ(error, nullptr) << text;
    if (error)
        g_error_free(error);
    return Value(v);
}

class Object : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(Object)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

CComPtr<IDispatch> newObject() {
    CComObject<Object>* object = nullptr;
    CComObject<Object>::CreateInstance(&object);
    return CComPtr<IDispatch>(object);
}

Codec plain;

enum QvrWireTestKind : LONG { qvrWireTestKind_A = 1, qvrWireTestKind_B = 2 };

} // namespace

TEST(WireBstr, NullStaysDistinctFromEmpty) {
    Value null, empty;
    ASSERT_EQ(Wire<BSTR>::put(plain, nullptr, null), S_OK);
    CComBSTR nothing(u"");
    ASSERT_EQ(Wire<BSTR>::put(plain, nothing.m_str, empty), S_OK);
    EXPECT_EQ(g_variant_get_maybe(null.get()), nullptr);
    EXPECT_FALSE(g_variant_equal(null.get(), empty.get()));

    BSTR back = roundTrip<BSTR>(plain, nullptr);
    EXPECT_EQ(back, nullptr);
    back = roundTrip<BSTR>(plain, nothing.m_str);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SysStringLen(back), 0u);
    SysFreeString(back);
}

TEST(WireBstr, KeepsNulsSurrogatesAndLength) {
    const std::u16string text{u'a', u'\0', u'\xD800', u'z', u'\xFEFF'};
    BSTR in = tessaly::com::allocBstr(std::u16string_view(text));
    BSTR out = roundTrip(plain, in);
    EXPECT_EQ(tessaly::com::view(out), std::u16string_view(text));
    SysFreeString(in);
    SysFreeString(out);
}

TEST(WireBstr, HundredKilobytesTravelWhole) {
    std::u16string text(50 * 1024, u'x');
    for (std::size_t i = 0; i < text.size(); i += 7)
        text[i] = static_cast<char16_t>(u'\x4E00' + i % 100);
    BSTR in = tessaly::com::allocBstr(std::u16string_view(text));
    BSTR out = roundTrip(plain, in);
    EXPECT_EQ(tessaly::com::view(out), std::u16string_view(text));
    SysFreeString(in);
    SysFreeString(out);
}

TEST(WireStrings, NarrowAndWideKeepNull) {
    for (const char* text : {static_cast<const char*>(nullptr), "", "K\xC3\xB6ln"}) {
        Value v;
        ASSERT_EQ(putString(plain, text, v), S_OK);
        char* out = nullptr;
        ASSERT_EQ(getString(overTheWire(v).get(), out), S_OK);
        if (!text)
            EXPECT_EQ(out, nullptr);
        else
            EXPECT_STREQ(out, text);
        clearString(out);
    }
    for (const OLECHAR* text : {static_cast<const OLECHAR*>(nullptr), u"", u"\x0416ar"}) {
        Value v;
        ASSERT_EQ(putString(plain, text, v), S_OK);
        OLECHAR* out = nullptr;
        ASSERT_EQ(getString(overTheWire(v).get(), out), S_OK);
        if (!text)
            EXPECT_EQ(out, nullptr);
        else
            EXPECT_EQ(std::u16string_view(out), std::u16string_view(text));
        clearString(out);
    }
}

TEST(WireVariant, EveryTravellingTypeComesBackTheSame) {
    std::vector<std::function<void(VARIANT&)>> makers = {
        [](VARIANT& v) { v.vt = VT_EMPTY; },
        [](VARIANT& v) { v.vt = VT_NULL; },
        [](VARIANT& v) { v.vt = VT_I1, v.cVal = -5; },
        [](VARIANT& v) { v.vt = VT_UI1, v.bVal = 250; },
        [](VARIANT& v) { v.vt = VT_I2, v.iVal = -30000; },
        [](VARIANT& v) { v.vt = VT_UI2, v.uiVal = 60000; },
        [](VARIANT& v) { v.vt = VT_I4, v.lVal = -2000000000; },
        [](VARIANT& v) { v.vt = VT_UI4, v.ulVal = 4000000000u; },
        [](VARIANT& v) { v.vt = VT_INT, v.intVal = 7; },
        [](VARIANT& v) { v.vt = VT_UINT, v.uintVal = 8; },
        [](VARIANT& v) { v.vt = VT_I8, v.llVal = -(1ll << 60); },
        [](VARIANT& v) { v.vt = VT_UI8, v.ullVal = 1ull << 63; },
        [](VARIANT& v) { v.vt = VT_R4, v.fltVal = 1.25f; },
        [](VARIANT& v) { v.vt = VT_R8, v.dblVal = -1e300; },
        [](VARIANT& v) { v.vt = VT_DATE, v.date = 45000.5; },
        [](VARIANT& v) { v.vt = VT_CY, v.cyVal.int64 = 123456789; },
        [](VARIANT& v) { v.vt = VT_BOOL, v.boolVal = VARIANT_TRUE; },
        [](VARIANT& v) { v.vt = VT_ERROR, v.scode = DISP_E_BADVARTYPE; },
        [](VARIANT& v) {
            v.decVal = DECIMAL{0, 4, DECIMAL_NEG, 1, 99};
            v.vt = VT_DECIMAL;
        },
        [](VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(u"text"); },
        [](VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = nullptr; },
        [](VARIANT& v) { v.vt = VT_DISPATCH, v.pdispVal = nullptr; },
        [](VARIANT& v) { v.vt = VT_ARRAY | VT_I4, v.parray = nullptr; },
        [](VARIANT& v) { v.vt = VT_ARRAY | VT_BSTR, v.parray = SafeArrayCreateVector(VT_BSTR, 1, 0); },
    };
    for (std::size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE(i);
        CComVariant in;
        makers[i](in);
        Value sent;
        ASSERT_EQ(Wire<VARIANT>::put(plain, in, sent), S_OK);
        CComVariant out;
        ASSERT_EQ(Wire<VARIANT>::get(plain, overTheWire(sent).get(), out), S_OK);
        EXPECT_EQ(out.vt, in.vt);
        if (in.vt == VT_DECIMAL) {
            EXPECT_EQ(VarDecCmp(&in.decVal, &out.decVal), VARCMP_EQ);
        } else if (in.vt == VT_BSTR) {
            EXPECT_EQ(in.bstrVal == nullptr, out.bstrVal == nullptr);
        }
        Value again;
        ASSERT_EQ(Wire<VARIANT>::put(plain, out, again), S_OK);
        EXPECT_TRUE(g_variant_equal(sent.get(), again.get()));
    }
}

TEST(WireVariant, ScalarBitsSurvive) {
    CComVariant in(-123456789, VT_I4);
    CComVariant out;
    static_cast<VARIANT&>(out) = roundTrip<VARIANT>(plain, in);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, -123456789);
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"ab\u00e7");
    CComVariant back;
    static_cast<VARIANT&>(back) = roundTrip<VARIANT>(plain, text);
    EXPECT_EQ(tessaly::com::view(back.bstrVal), u"ab\u00e7");
    VariantClear(&text);
}

TEST(WireSafeArray, NullEmptyAndLowerBoundStayApart) {
    EXPECT_EQ(roundTrip<SAFEARRAY*>(plain, nullptr), nullptr);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 3, 0);
    SAFEARRAY* back = roundTrip(plain, empty);
    ASSERT_NE(back, nullptr);
    LONG lower = 0;
    SafeArrayGetLBound(back, 1, &lower);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(back->rgsabound[0].cElements, 0u);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(back, &vt);
    EXPECT_EQ(vt, VT_VARIANT);
    SafeArrayDestroy(back);
    SafeArrayDestroy(empty);
}

TEST(WireSafeArray, ElementsOfEveryKindIncludingNestedArrays) {
    SAFEARRAY* inner = SafeArrayCreateVector(VT_BSTR, -2, 3);
    BSTR* texts = nullptr;
    SafeArrayAccessData(inner, reinterpret_cast<void**>(&texts));
    texts[0] = SysAllocString(u"one");
    texts[1] = nullptr;
    texts[2] = SysAllocString(u"");
    SafeArrayUnaccessData(inner);

    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    VARIANT* items = nullptr;
    SafeArrayAccessData(outer, reinterpret_cast<void**>(&items));
    items[0].vt = VT_ARRAY | VT_BSTR;
    items[0].parray = inner;
    items[1].vt = VT_R8;
    items[1].dblVal = 2.5;
    SafeArrayUnaccessData(outer);

    SAFEARRAY* back = roundTrip(plain, outer);
    ASSERT_NE(back, nullptr);
    SafeArrayAccessData(back, reinterpret_cast<void**>(&items));
    ASSERT_EQ(items[0].vt, VT_ARRAY | VT_BSTR);
    LONG lower = 0;
    SafeArrayGetLBound(items[0].parray, 1, &lower);
    EXPECT_EQ(lower, -2);
    SafeArrayAccessData(items[0].parray, reinterpret_cast<void**>(&texts));
    EXPECT_EQ(tessaly::com::view(texts[0]), u"one");
    EXPECT_EQ(texts[1], nullptr);
    ASSERT_NE(texts[2], nullptr);
    EXPECT_EQ(SysStringLen(texts[2]), 0u);
    SafeArrayUnaccessData(items[0].parray);
    EXPECT_EQ(items[1].vt, VT_R8);
    EXPECT_EQ(items[1].dblVal, 2.5);
    SafeArrayUnaccessData(back);
    SafeArrayDestroy(back);
    SafeArrayDestroy(outer);
}

TEST(WireInterface, NullAndObjectsKeepTheirIdentity) {
    loopback::LoopbackTable table;
    Codec codec{&table, {}};
    IDispatch* none = roundTrip<IDispatch*>(codec, nullptr);
    EXPECT_EQ(none, nullptr);

    const CComPtr<IDispatch> object = newObject();
    IDispatch* back = roundTrip<IDispatch*>(codec, object.p);
    EXPECT_EQ(back, object.p);
    Wire<IDispatch*>::clear(back);

    // Inside a VARIANT, and refused when no table carries objects.
    CComVariant in(object.p);
    CComVariant out;
    static_cast<VARIANT&>(out) = roundTrip<VARIANT>(codec, in);
    EXPECT_EQ(out.vt, VT_DISPATCH);
    EXPECT_EQ(out.pdispVal, object.p);
    Value sent;
    EXPECT_EQ(Wire<VARIANT>::put(plain, in, sent), E_NOINTERFACE);
}

TEST(WireArray, NullEmptyAndCalleeAllocated) {
    Value null, empty, full;
    ASSERT_EQ(putArray<LONG>(plain, nullptr, 0, null), S_OK);
    const LONG values[] = {4, 5, 6};
    ASSERT_EQ(putArray<LONG>(plain, values, 0, empty), S_OK);
    ASSERT_EQ(putArray<LONG>(plain, values, 3, full), S_OK);
    EXPECT_FALSE(g_variant_equal(null.get(), empty.get()));

    LONG* items = nullptr;
    std::size_t count = 9;
    ASSERT_EQ(getArray(plain, overTheWire(null).get(), items, count), S_OK);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(getArray(plain, overTheWire(empty).get(), items, count), S_OK);
    EXPECT_NE(items, nullptr);
    EXPECT_EQ(count, 0u);
    freeArray(items, count);
    ASSERT_EQ(getArray(plain, overTheWire(full).get(), items, count), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<LONG>(items, items + 3), std::vector<LONG>({4, 5, 6}));
    freeArray(items, count);
    EXPECT_EQ(items, nullptr);

    LONG into[3] = {};
    EXPECT_EQ(getArrayInto(plain, full.get(), into, 3), S_OK);
    EXPECT_EQ(into[2], 6);
    EXPECT_EQ(putArray<LONG>(plain, nullptr, 2, null), E_POINTER);
}

// Texts travel as UTF-16LE bytes and arrays of scalars as the wire's own arrays, whatever the host's order:
// the blocks they are copied in are what the element-by-element encoding gave.
TEST(WireBulk, TextsAndScalarArraysKeepTheirWireForm) {
    CComBSTR text(u"A\u0102");
    Value bstr, wide;
    ASSERT_EQ(Wire<BSTR>::put(plain, text.m_str, bstr), S_OK);
    ASSERT_EQ(putString(plain, static_cast<const OLECHAR*>(u"A\u0102"), wide), S_OK);
    EXPECT_TRUE(g_variant_equal(bstr.get(), parse("just [byte 0x41, 0x00, 0x02, 0x01]").get()));
    EXPECT_TRUE(g_variant_equal(wide.get(), bstr.get()));

    const SHORT shorts[] = {-2, 7};
    const char16_t units[] = {u'x', u'\u0416'};
    const BYTE bytes[] = {0, 255};
    const QvrWireTestKind kinds[] = {qvrWireTestKind_B, qvrWireTestKind_A};
    Value s, u, b, k;
    ASSERT_EQ(putArray(plain, shorts, 2, s), S_OK);
    ASSERT_EQ(putArray(plain, units, 2, u), S_OK);
    ASSERT_EQ(putArray(plain, bytes, 2, b), S_OK);
    ASSERT_EQ(putArray(plain, kinds, 2, k), S_OK);
    EXPECT_TRUE(g_variant_equal(s.get(), parse("just [int16 -2, 7]").get()));
    EXPECT_TRUE(g_variant_equal(u.get(), parse("just [uint16 120, 1046]").get()));
    EXPECT_TRUE(g_variant_equal(b.get(), parse("just [byte 0, 255]").get()));
    EXPECT_TRUE(g_variant_equal(k.get(), parse("just [2, 1]").get()));
    char16_t back[2] = {};
    ASSERT_EQ(getArrayInto(plain, overTheWire(u).get(), back, 2), S_OK);
    EXPECT_EQ(std::u16string(back, 2), u"x\u0416");
}

// A SAFEARRAY of scalars as it arrives from another process (untrusted bytes, a codec naming the peer) reads
// as what was sent; one whose elements do not fit its type, or whose framing offsets were spoiled, is
// refused.
TEST(WireSafeArray, ScalarsFromAnotherProcessReadAsSentOrAreRefused) {
    const auto bytesOfArray = [](VARTYPE vt, std::size_t count, auto fill) {
        SAFEARRAY* psa = SafeArrayCreateVector(vt, -3, static_cast<ULONG>(count));
        fill(psa->pvData, count);
        Value v;
        EXPECT_EQ(Wire<SAFEARRAY*>::put(plain, psa, v), S_OK);
        SafeArrayDestroy(psa);
        return loopback::bytesOf(v);
    };
    const auto read = [](const std::string& bytes, SAFEARRAY*& out) {
        const Value v(g_variant_new_from_data(G_VARIANT_TYPE(Wire<SAFEARRAY*>::signature().c_str()),
                                              bytes.data(), bytes.size(), FALSE, nullptr, nullptr));
        Codec fromPeer{nullptr, ":1.7"};
        return Wire<SAFEARRAY*>::get(fromPeer, v.get(), out);
    };
    for (const std::size_t count : {std::size_t{1}, std::size_t{300}, std::size_t{70000}}) {
        SCOPED_TRACE(count);
        const std::string longs = bytesOfArray(VT_I4, count, [](void* data, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                static_cast<LONG*>(data)[i] = static_cast<LONG>(i * 7 - 5);
        });
        SAFEARRAY* back = nullptr;
        ASSERT_EQ(read(longs, back), S_OK);
        ASSERT_EQ(back->rgsabound[0].cElements, count);
        EXPECT_EQ(back->rgsabound[0].lLbound, -3);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(static_cast<LONG*>(back->pvData)[i], static_cast<LONG>(i * 7 - 5)) << i;
        SafeArrayDestroy(back);
    }
    const std::string doubles = bytesOfArray(VT_R8, 2, [](void* data, std::size_t) {
        static_cast<double*>(data)[0] = -0.5;
        static_cast<double*>(data)[1] = 1e300;
    });
    SAFEARRAY* back = nullptr;
    ASSERT_EQ(read(doubles, back), S_OK);
    EXPECT_EQ(static_cast<double*>(back->pvData)[1], 1e300);
    SafeArrayDestroy(back);

    // A text among LONGs.
    const std::string mixed = loopback::bytesOf(parse("just (uint16 3, 0, [<int32 1>, <'x'>, <int32 3>])"));
    EXPECT_EQ(read(mixed, back), RPC_E_INVALID_DATA);
    // Three LONGs (elements of 6 bytes at 0, 8 and 16, then their end offsets 6, 14, 22 as bytes, inside
    // (qiav) after 8 bytes): the first end moved past the second.
    std::string spoiled = loopback::bytesOf(parse("just (uint16 3, 0, [<int32 1>, <int32 2>, <int32 3>])"));
    ASSERT_EQ(spoiled.size(), 34u);
    ASSERT_EQ(spoiled[30], 6);
    spoiled[30] = 20;
    EXPECT_EQ(read(spoiled, back), RPC_E_INVALID_DATA);
    EXPECT_EQ(back, nullptr);
}

// What arrives from another process is checked against its type before anything is built from it.
TEST(WireBadInput, ShapesThatDoNotFitAreRefused) {
    struct Case {
        const char* what;
        const char* text;
        std::function<HRESULT(GVariant*)> decode;
    };
    const auto bstr = [](GVariant* v) {
        BSTR out = nullptr;
        return Wire<BSTR>::get(plain, v, out);
    };
    const auto variant = [](GVariant* v) {
        CComVariant out;
        return Wire<VARIANT>::get(plain, v, out);
    };
    const auto array = [](GVariant* v) {
        SAFEARRAY* out = nullptr;
        return Wire<SAFEARRAY*>::get(plain, v, out);
    };
    const auto object = [](GVariant* v) {
        IDispatch* out = nullptr;
        return Wire<IDispatch*>::get(plain, v, out);
    };
    const auto narrow = [](GVariant* v) {
        char* out = nullptr;
        return getString(v, out);
    };
    const auto wide = [](GVariant* v) {
        OLECHAR* out = nullptr;
        return getString(v, out);
    };
    const auto guid = [](GVariant* v) {
        GUID out;
        return Wire<GUID>::get(plain, v, out);
    };
    const auto decimal = [](GVariant* v) {
        DECIMAL out{};
        return Wire<DECIMAL>::get(plain, v, out);
    };
    const auto sized = [](GVariant* v) {
        LONG into[2] = {};
        return getArrayInto(plain, v, into, 2);
    };
    const auto missingInto = [](GVariant* v) {
        return getArrayInto<LONG>(plain, v, nullptr, 0);
    };
    const std::vector<Case> cases = {
        {"BSTR as text", "'abc'", bstr},
        {"BSTR of an odd byte count", "just @ay [byte 0x61, 0x00, 0x62]", bstr},
        {"VARIANT with a payload of another type", "(uint16 3, <'four'>)", variant},
        {"VARIANT of an unknown type", "(uint16 99, <()>)", variant},
        {"VARIANT by reference", "(uint16 0x4003, <int32 1>)", variant},
        {"VARIANT array whose elements differ", "(uint16 0x2003, <just (uint16 8, 0, [<just @ay []>])>)",
         variant},
        {"VARIANT without its tag", "<int32 1>", variant},
        {"SAFEARRAY of a type that has no arrays", "just (uint16 1, 0, @av [])", array},
        {"SAFEARRAY element of the wrong type", "just (uint16 3, 0, [<'x'>])", array},
        {"interface with a malformed IID", "just (':1.2', objectpath '/o', 'not an iid')", object},
        {"interface with a malformed bus name",
         "just ('..', objectpath '/o', '{00000000-0000-0000-C000-000000000046}')", object},
        {"interface without a table to import it",
         "just (':1.2', objectpath '/o', '{00020400-0000-0000-C000-000000000046}')", object},
        {"narrow string holding a NUL", "just @ay [byte 0x61, 0x00]", narrow},
        {"wide string holding a NUL", "just @ay [byte 0x61, 0x00, 0x00, 0x00]", wide},
        {"GUID with a short tail", "(uint32 1, uint16 2, uint16 3, [byte 1, 2])", guid},
        {"DECIMAL with too large a scale", "(byte 29, byte 0, uint32 0, uint64 1)", decimal},
        {"DECIMAL with a stray sign", "(byte 2, byte 1, uint32 0, uint64 1)", decimal},
        {"array of another length than its size", "just [int32 1, 2, 3]", sized},
        {"null array for the caller's array", "@mai nothing", sized},
        {"array where the caller has none", "just @ai []", missingInto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value v = parse(c.text);
        ASSERT_TRUE(v);
        const HRESULT hr = c.decode(v.get());
        EXPECT_TRUE(hr == RPC_E_INVALID_DATA || hr == E_NOINTERFACE) << std::hex << hr;
        if (std::string(c.what).find("table") != std::string::npos)
            EXPECT_EQ(hr, E_NOINTERFACE);
        else
            EXPECT_EQ(hr, RPC_E_INVALID_DATA);
    }
}

TEST(WireBadInput, TypesThatDoNotTravelAreRefusedOnTheWayOut) {
    LONG target = 0;
    VARIANT byRef{};
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &target;
    Value out;
    EXPECT_EQ(Wire<VARIANT>::put(plain, byRef, out), DISP_E_BADVARTYPE);
    VARIANT odd{};
    odd.vt = VT_VOID;
    EXPECT_EQ(Wire<VARIANT>::put(plain, odd, out), DISP_E_BADVARTYPE);
}

TEST(WireBadInput, ASealedValueOfATypeThatIsNotDefiniteIsRefused) {
    const Value value = parse("(@ms 'text', uint32 7)");
    const Value back = unsealed(Value(sealed(value.get())).get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(g_variant_equal(back.get(), value.get()));
    for (const char* type : {"?", "*", "r", "m*", "a?", "(ir)", "{?s}", "no type"}) {
        const Value boxed(g_variant_new("(s@ay)", type, g_variant_new_bytestring("")));
        EXPECT_FALSE(unsealed(boxed.get())) << type;
    }
}

// GVariant reads no value whose containers nest more than 128 deep: such a type is refused, the deepest it
// reads is taken and its values read.
TEST(WireBadInput, ASealedValueOfATypeNestedTooDeepIsRefused) {
    const auto nested = [](std::size_t depth, const char* prefix) {
        std::string type = "(u";
        for (std::size_t i = 2; i < depth; ++i)
            type += prefix;
        return type + "b)";
    };
    for (const char* prefix : {"m", "a"}) {
        for (const std::size_t depth : {std::size_t{128}, std::size_t{129}, std::size_t{1000}}) {
            const std::string type = nested(depth, prefix);
            const Value boxed(g_variant_new("(s@ay)", type.c_str(), g_variant_new_bytestring("")));
            const Value read = unsealed(boxed.get());
            EXPECT_EQ(bool(read), depth <= 128) << type;
            if (read && depth <= 128) {
                EXPECT_TRUE(TupleReader(read.get(), 2)) << type;
            }
        }
    }
    std::string brackets = "u";
    for (int i = 0; i < 128; ++i)
        brackets = "(" + brackets + ")";
    const Value boxed(g_variant_new("(s@ay)", brackets.c_str(), g_variant_new_bytestring("")));
    EXPECT_FALSE(unsealed(boxed.get()));
}

// A value put into a tuple is freed with the tuple: the tuple takes a reference of its own.
TEST(WireTuple, ItsValuesAreFreedWithIt) {
    static const char text[] = "text";
    bool freed = false;
    GBytes* watched = g_bytes_new_with_free_func(
        text, sizeof text, [](gpointer seen) { *static_cast<bool*>(seen) = true; }, &freed);
    {
        Tuple tuple;
        tuple.add() = Value(g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, watched, TRUE));
        g_bytes_unref(watched);
        const Value finished = tuple.finish();
        EXPECT_STREQ(g_variant_get_type_string(finished.get()), "(ay)");
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
}

namespace {

// One shape put through a lending codec and a plain one. scribble overwrites what was put from; a bulk
// array's elementwise gives the form it had when each element was put as its own value, and its readsBack
// whether that form decodes into what was put.
struct LendCase {
    const char* name;
    std::function<HRESULT(Codec&, Value&)> put;
    std::function<void()> scribble;
    bool lends;
    std::function<Value()> elementwise = {};
    std::function<bool(GVariant*)> readsBack = {};
};

template <class T, std::size_t N>
LendCase arrayCase(const char* name, T (&items)[N], T scribbled, bool lends) {
    return {name,
            [&items](Codec& c, Value& out) { return putArray(c, items, N, out); },
            [&items, scribbled] { items[0] = scribbled; },
            lends,
            [&items] {
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE(("a" + Wire<T>::signature()).c_str()));
                for (const T& item : items) {
                    Value one;
                    Wire<T>::put(plain, item, one);
                    g_variant_builder_add_value(&builder, one.get());
                }
                return Value(g_variant_new_maybe(nullptr, g_variant_builder_end(&builder)));
            },
            [&items](GVariant* v) {
                T back[N] = {};
                return getArrayInto(plain, v, back, N) == S_OK && std::memcmp(back, items, sizeof items) == 0;
            }};
}

Value tupleOf(const Value& v) {
    Tuple tuple;
    tuple.add() = Value(g_variant_ref(v.get()));
    return tuple.finish();
}

} // namespace

// What a lending codec puts borrows the texts and arrays it is put from until finish, which copies them:
// the finished tuple is what a plain codec gives, byte for byte, and stays so when they change and go after
// it. So for texts alone, in VARIANTs, in SAFEARRAYs (of texts and of VARIANTs) and in arrays, for [string]
// texts alone and in arrays, and for arrays of scalars; a VARIANT without a text lends nothing, nor does an
// array converted element by element into a block of its own (floats travel as doubles). The arrays copied
// as blocks are what putting each element as its own value gave, and decode into what was put.
TEST(WireTuple, LentValuesAreCopiedAtFinishAndKeepTheirWireForm) {
    constexpr bool little = std::endian::native == std::endian::little;
    CComBSTR text(u"lent text");
    CComVariant inVariant(u"lent in a VARIANT");
    CComVariant number(42);
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 1, 2);
    BSTR* textItems = static_cast<BSTR*>(texts->pvData);
    textItems[0] = SysAllocString(u"first");
    textItems[1] = SysAllocString(u"second");
    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT* variantItems = static_cast<VARIANT*>(variants->pvData);
    variantItems[0].vt = VT_BSTR;
    variantItems[0].bstrVal = SysAllocString(u"in a VARIANT in an array");
    VARIANT values[2] = {};
    values[0].vt = VT_BSTR;
    values[0].bstrVal = SysAllocString(u"array of VARIANTs");
    BSTR bstrs[2] = {SysAllocString(u"array of texts"), nullptr};
    char narrow[] = "narrow [string]";
    char16_t wide[] = u"wide [string]";
    char firstName[] = "first name";
    char* names[3] = {firstName, nullptr, narrow};
    SHORT shorts[3] = {-2, 7, 9};
    float floats[4] = {1.5f, -0.0f, 3.0e38f, 1.0e-45f};
    double doubles[3] = {0.1, -2.5e300, 4.0};
    CY money[2] = {{12345678}, {-1}};
    LONGLONG longs[2] = {INT64_MIN, 5};
    char chars[3] = {'a', '\0', 'z'};
    const LendCase cases[] = {
        {"text", [&](Codec& c, Value& out) { return Wire<BSTR>::put(c, text.m_str, out); },
         [&] { text.m_str[0] = u'X'; }, little},
        {"text in a VARIANT", [&](Codec& c, Value& out) { return Wire<VARIANT>::put(c, inVariant, out); },
         [&] { inVariant.bstrVal[0] = u'X'; }, little},
        {"VARIANT without text", [&](Codec& c, Value& out) { return Wire<VARIANT>::put(c, number, out); },
         [&] { number.lVal = 0; }, false},
        {"SAFEARRAY of texts", [&](Codec& c, Value& out) { return Wire<SAFEARRAY*>::put(c, texts, out); },
         [&] { textItems[1][0] = u'X'; }, little},
        {"SAFEARRAY of VARIANTs",
         [&](Codec& c, Value& out) { return Wire<SAFEARRAY*>::put(c, variants, out); },
         [&] { variantItems[0].bstrVal[0] = u'X'; }, little},
        {"array of VARIANTs", [&](Codec& c, Value& out) { return putArray(c, values, 2, out); },
         [&] { values[0].bstrVal[0] = u'X'; }, little},
        {"array of texts", [&](Codec& c, Value& out) { return putArray(c, bstrs, 2, out); },
         [&] { bstrs[0][0] = u'X'; }, little},
        {"narrow [string]", [&](Codec& c, Value& out) { return putString(c, narrow, out); },
         [&] { narrow[0] = 'X'; }, true},
        {"wide [string]",
         [&](Codec& c, Value& out) { return putString(c, static_cast<const OLECHAR*>(wide), out); },
         [&] { wide[0] = u'X'; }, little},
        {"array of narrow [string]s", [&](Codec& c, Value& out) { return putArray(c, names, 3, out); },
         [&] { firstName[0] = 'X'; }, true},
        arrayCase("array of scalars", shorts, SHORT{0}, true),
        arrayCase("array of floats", floats, 0.0f, false),
        arrayCase("array of doubles", doubles, 0.0, true),
        arrayCase("array of currencies", money, CY{0}, true),
        arrayCase("array of 64-bit integers", longs, LONGLONG{0}, true),
        arrayCase("array of chars", chars, 'X', true),
    };
    for (const LendCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool lent = false;
        HRESULT hr = E_FAIL;
        const auto [lentTuple, copiedTuple] = loopback::lentAndCopied(
            plain, [&](Codec& codec, Value& out) { hr = c.put(codec, out); }, lent);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(lent, c.lends);
        const std::string copied = loopback::bytesOf(copiedTuple);
        if (c.elementwise) {
            const Value elementwise = c.elementwise();
            EXPECT_EQ(loopback::bytesOf(tupleOf(elementwise)), copied);
            EXPECT_TRUE(c.readsBack(overTheWire(elementwise).get()));
        }
        c.scribble();
        EXPECT_EQ(loopback::bytesOf(lentTuple), copied);
    }
    SafeArrayDestroy(texts);
    SafeArrayDestroy(variants);
    VariantClear(&values[0]);
    SysFreeString(bstrs[0]);
}

// On a big-endian host a text is swapped into little-endian units once, into memory of its own: a lending
// codec lends nothing.
TEST(WireTuple, OnBigEndianHostsTextsAreSwappedNotLent) {
    if (std::endian::native == std::endian::little)
        GTEST_SKIP() << "a little-endian host lends its texts as they are";
    CComBSTR text(u"A\u0102");
    const OLECHAR* wide = u"A\u0102";
    const Value expected = parse("just [byte 0x41, 0x00, 0x02, 0x01]");
    for (const bool bstr : {true, false}) {
        SCOPED_TRACE(bstr ? "BSTR" : "wide [string]");
        bool lent = false;
        Codec lend = plain;
        lend.lent = &lent;
        Value v;
        ASSERT_EQ(bstr ? Wire<BSTR>::put(lend, text.m_str, v) : putString(lend, wide, v), S_OK);
        EXPECT_FALSE(lent);
        EXPECT_TRUE(g_variant_equal(v.get(), expected.get()));
    }
}

// A tuple finished from lent values keeps what rides on the other values alive as long as it lives.
TEST(WireTuple, ALentTupleKeepsItsNeighboursAlive) {
    static const char bytes[] = "neighbour";
    bool freed = false;
    GBytes* watched = g_bytes_new_with_free_func(
        bytes, sizeof bytes, [](gpointer seen) { *static_cast<bool*>(seen) = true; }, &freed);
    CComBSTR text(u"lent text");
    {
        Tuple tuple;
        Codec lend = tuple.lending(plain);
        ASSERT_EQ(Wire<BSTR>::put(lend, text.m_str, tuple.add()), S_OK);
        tuple.add() = Value(g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, watched, TRUE));
        g_bytes_unref(watched);
        const Value finished = tuple.finish();
        EXPECT_FALSE(freed);
        const TupleReader reader(finished.get(), 2);
        ASSERT_TRUE(reader);
        EXPECT_EQ(g_variant_get_size(reader.at(1)), sizeof bytes);
    }
    EXPECT_TRUE(freed);
}

// A tuple holds any number of values, the first few in place and the rest beside them, in the order put, and
// a reader of the finished tuple answers each at its place.
TEST(WireTuple, ItsValuesKeepTheirOrderAtAnyCount) {
    for (const std::size_t count : {0, 1, 6, 7, 13}) {
        Tuple tuple;
        for (std::size_t i = 0; i < count; ++i)
            tuple.add() = Value(g_variant_new_uint32(static_cast<guint32>(100 + i)));
        const Value finished = tuple.finish();
        ASSERT_EQ(g_variant_n_children(finished.get()), count) << count;
        const TupleReader reader(finished.get(), count);
        ASSERT_TRUE(reader) << count;
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(g_variant_get_uint32(reader.at(i)), 100 + i) << count << " at " << i;
        EXPECT_FALSE(TupleReader(finished.get(), count + 1)) << count;
    }
}

// The values of a call read while it runs (another apartment of the process) keep what they lend lent at
// finish: the finished tuple reads the text itself, as it is when read. Other calls' values are copied.
TEST(WireTuple, ValuesReadWithinTheCallStayLentAfterFinish) {
    constexpr bool little = std::endian::native == std::endian::little;
    for (const bool withinCall : {true, false}) {
        CComBSTR text(u"lent text");
        Codec codec;
        codec.withinCall = withinCall;
        Tuple tuple;
        Codec lend = tuple.lending(codec);
        ASSERT_EQ(Wire<BSTR>::put(lend, text.m_str, tuple.add()), S_OK);
        const Value finished = tuple.finish();
        text.m_str[0] = u'X';
        const TupleReader reader(finished.get(), 1);
        ASSERT_TRUE(reader);
        CComBSTR back;
        ASSERT_EQ(Wire<BSTR>::get(plain, reader.at(0), back.m_str), S_OK);
        EXPECT_EQ(std::u16string_view(back.m_str), withinCall && little ? u"Xent text" : u"lent text")
            << withinCall;
    }
}

namespace {

// A tuple of 100 kB of lent text, each unit fill.
Value finishedText(char16_t fill) {
    const CComBSTR text(std::u16string(50 * 1024, fill).c_str());
    Tuple tuple;
    Codec lend = tuple.lending(plain);
    EXPECT_EQ(Wire<BSTR>::put(lend, text.m_str, tuple.add()), S_OK);
    return tuple.finish();
}

// What a plain codec gives for the same text.
std::string copiedText(char16_t fill) {
    const CComBSTR text(std::u16string(50 * 1024, fill).c_str());
    Tuple tuple;
    EXPECT_EQ(Wire<BSTR>::put(plain, text.m_str, tuple.add()), S_OK);
    return loopback::bytesOf(tuple.finish());
}

} // namespace

// A large tuple is written into memory the thread used for the last one only once whatever held that one
// let it go, on whichever thread (GDBus lets a sent call go on its own): a tuple still held keeps its bytes.
TEST(WireTuple, ALargeTuplesMemoryIsUsedAgainOnlyOnceLetGo) {
    Value first = finishedText(u'a');
    const void* memory = g_variant_get_data(first.get());
    {
        const Value second = finishedText(u'b');
        EXPECT_NE(g_variant_get_data(second.get()), memory);
        EXPECT_TRUE(loopback::bytesOf(second) == copiedText(u'b'));
        EXPECT_TRUE(loopback::bytesOf(first) == copiedText(u'a'));
    }
    std::thread([held = std::move(first)] {}).join();
    const Value third = finishedText(u'c');
    EXPECT_EQ(g_variant_get_data(third.get()), memory);
    EXPECT_TRUE(loopback::bytesOf(third) == copiedText(u'c'));
}
