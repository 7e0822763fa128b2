/*
 * Sends values through their wire form and compares what comes back with what went in. Most tests
 * put a value with a codec, carry it over as bytes and get it again; others read bytes marked
 * untrusted through a codec that names a peer, or decode GVariant text written by hand to see it
 * refused. The last group builds tuples and checks when they borrow the memory put into them, when
 * they copy it and when they let it go. The codec without an object table is shared by nearly all
 * of them and is copied, not changed, where a test needs other settings.
 */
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

// Puts in, checks that the wire type is the one the signature promises, then gets it from the
// transported bytes. The result owns what it points to, so the caller frees a returned BSTR, array
// or interface pointer.
template <class T>
T roundTrip(Codec& codec, const T& in) {
    Value sent;
    EXPECT_EQ(Wire<T>::put(codec, in, sent), S_OK);
    EXPECT_TRUE(hasType(sent.get(), Wire<T>::signature()));
    // Starts out as null or zero, so that after a failed get the caller compares against something
    // defined.
    T out{};
    EXPECT_EQ(Wire<T>::get(codec, overTheWire(sent).get(), out), S_OK);
    return out;
}

// Builds a wire value from GVariant's text format, in which "just" marks a present optional value.
// A text that does not parse fails the test and gives an empty Value, so callers that go on to
// decode assert on it first.
Value parse(const char* text) {
    GError* error = nullptr;
    GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    EXPECT_EQ(error, nullptr) << text;
    if (error)
        g_error_free(error);
    return Value(v);
}

// An IDispatch whose methods all refuse: the tests look at the identity of its pointer and do not
// call it.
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

// CreateInstance gives an object without references; the returned pointer takes the first and so
// keeps it alive.
CComPtr<IDispatch> newObject() {
    CComObject<Object>* object = nullptr;
    CComObject<Object>::CreateInstance(&object);
    return CComPtr<IDispatch>(object);
}

// Has no object table and names no peer. Null interface pointers still travel through it, but an
// object is refused with E_NOINTERFACE.
Codec plain;

// An enum over LONG, to show that arrays of enums travel as 32-bit integers.
enum QvrWireTestKind : LONG { qvrWireTestKind_A = 1, qvrWireTestKind_B = 2 };

} // namespace

// A null BSTR travels as an absent optional value and an empty one as a present value without
// bytes. Both the wire forms and what is read back have to differ, since callers may treat the two
// differently.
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

// The text holds what a detour through UTF-8 or a terminated string would lose: a NUL in the
// middle, a high surrogate without its partner and a byte order mark. It is compared by counted
// length, so nothing after the NUL goes unseen.
TEST(WireBstr, KeepsNulsSurrogatesAndLength) {
    const std::u16string text{u'a', u'\0', u'\xD800', u'z', u'\xFEFF'};
    BSTR in = tessaly::com::allocBstr(std::u16string_view(text));
    BSTR out = roundTrip(plain, in);
    EXPECT_EQ(tessaly::com::view(out), std::u16string_view(text));
    SysFreeString(in);
    SysFreeString(out);
}

// 50 * 1024 units are 102,400 bytes. Every seventh unit lies between U+4E00 and U+4E63, so both
// bytes of a unit matter and a shifted or cut block shows.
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

// Goes through null, empty and non-ASCII text for each kind of [string]. The narrow text is
// compared as the bytes it was given as, and clearString frees what getString allocated.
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
        // Null is compared as a pointer, because a string view cannot be built from it.
        if (!text)
            EXPECT_EQ(out, nullptr);
        else
            EXPECT_EQ(std::u16string_view(out), std::u16string_view(text));
        clearString(out);
    }
}

// Each maker fills a VARIANT in place, so that the CComVariant it is given frees any text or array
// it creates.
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
            // decVal covers the whole VARIANT, vt included, so the type has to be set after the
            // number; the other order would overwrite it with DECIMAL's reserved field.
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
        // Decimals are compared by value, and for texts only null against not null is looked at
        // here; contents are left to the second encoding below.
        if (in.vt == VT_DECIMAL) {
            EXPECT_EQ(VarDecCmp(&in.decVal, &out.decVal), VARCMP_EQ);
        } else if (in.vt == VT_BSTR) {
            EXPECT_EQ(in.bstrVal == nullptr, out.bstrVal == nullptr);
        }
        // Putting the result once more and comparing both wire values covers the content of every
        // type in the list without a comparison written for each.
        Value again;
        ASSERT_EQ(Wire<VARIANT>::put(plain, out, again), S_OK);
        EXPECT_TRUE(g_variant_equal(sent.get(), again.get()));
    }
}

// Looks at the decoded fields themselves, where comparing two encodings would not notice a put and
// a get that err in the same way.
TEST(WireVariant, ScalarBitsSurvive) {
    CComVariant in(-123456789, VT_I4);
    CComVariant out;
    // Assigning through VARIANT& moves the raw structure in without VariantCopy, so the
    // CComVariant becomes the owner and frees it once. It has to be empty beforehand, or its old
    // content would leak.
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

// A null array, an empty one and an empty one's lower bound are three separate facts, and each has
// to survive.
TEST(WireSafeArray, NullEmptyAndLowerBoundStayApart) {
    EXPECT_EQ(roundTrip<SAFEARRAY*>(plain, nullptr), nullptr);

    // No elements, but a lower bound of 3 and an element type: both must travel by themselves, as
    // there is no element to infer them from.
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

// An array of VARIANTs holds an array of texts and a number, so types, bounds and nulls have to
// hold at both levels.
TEST(WireSafeArray, ElementsOfEveryKindIncludingNestedArrays) {
    // The bound of -2 shows that the inner array keeps its own, apart from the outer one's 0. Its
    // three texts are a plain, a null and an empty one.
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
    // The outer array owns the inner one from here on and destroys it with itself, which is why
    // inner is not destroyed separately.
    items[0].parray = inner;
    items[1].vt = VT_R8;
    items[1].dblVal = 2.5;
    SafeArrayUnaccessData(outer);

    SAFEARRAY* back = roundTrip(plain, outer);
    ASSERT_NE(back, nullptr);
    // items, and further down texts, now point into the array that came back, no longer into the
    // one sent.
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

// With a table that carries objects, an object sent and read within one process has to come back
// as the same pointer, not as a wrapper around it.
TEST(WireInterface, NullAndObjectsKeepTheirIdentity) {
    loopback::LoopbackTable table;
    Codec codec{&table, {}};
    IDispatch* none = roundTrip<IDispatch*>(codec, nullptr);
    EXPECT_EQ(none, nullptr);

    const CComPtr<IDispatch> object = newObject();
    IDispatch* back = roundTrip<IDispatch*>(codec, object.p);
    EXPECT_EQ(back, object.p);
    // Reading gave a reference of its own beside the one object holds; this releases it.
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

// Null with no elements is a null array, a valid pointer with no elements is an empty one, and the
// two stay distinct on the wire and after reading. Null with a count above 0 is refused.
TEST(WireArray, NullEmptyAndCalleeAllocated) {
    Value null, empty, full;
    ASSERT_EQ(putArray<LONG>(plain, nullptr, 0, null), S_OK);
    const LONG values[] = {4, 5, 6};
    ASSERT_EQ(putArray<LONG>(plain, values, 0, empty), S_OK);
    ASSERT_EQ(putArray<LONG>(plain, values, 3, full), S_OK);
    EXPECT_FALSE(g_variant_equal(null.get(), empty.get()));

    LONG* items = nullptr;
    // Starts at a wrong number, so that a read which forgets to set the count for a null array
    // shows.
    std::size_t count = 9;
    ASSERT_EQ(getArray(plain, overTheWire(null).get(), items, count), S_OK);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(getArray(plain, overTheWire(empty).get(), items, count), S_OK);
    // An empty array still gets memory of its own, because the pointer is what tells it from null;
    // it has to be freed like any other.
    EXPECT_NE(items, nullptr);
    EXPECT_EQ(count, 0u);
    freeArray(items, count);
    ASSERT_EQ(getArray(plain, overTheWire(full).get(), items, count), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<LONG>(items, items + 3), std::vector<LONG>({4, 5, 6}));
    freeArray(items, count);
    EXPECT_EQ(items, nullptr);

    // Here the caller owns the memory, so the length is fixed beforehand and has to match the
    // array sent.
    LONG into[3] = {};
    EXPECT_EQ(getArrayInto(plain, full.get(), into, 3), S_OK);
    EXPECT_EQ(into[2], 6);
    // Two elements are promised but there is nowhere to read them from, so this fails before
    // anything is sent.
    EXPECT_EQ(putArray<LONG>(plain, nullptr, 2, null), E_POINTER);
}

// Texts travel as UTF-16LE bytes and arrays of scalars as the wire's own arrays, whatever the host's order:
// the blocks they are copied in are what the element-by-element encoding gave.
TEST(WireBulk, TextsAndScalarArraysKeepTheirWireForm) {
    // U+0041 travels as 0x41, 0x00 and U+0102 as 0x02, 0x01, low byte first. A BSTR and a wide
    // [string] of the same text share this form.
    CComBSTR text(u"A\u0102");
    Value bstr, wide;
    ASSERT_EQ(Wire<BSTR>::put(plain, text.m_str, bstr), S_OK);
    ASSERT_EQ(putString(plain, static_cast<const OLECHAR*>(u"A\u0102"), wide), S_OK);
    EXPECT_TRUE(g_variant_equal(bstr.get(), parse("just [byte 0x41, 0x00, 0x02, 0x01]").get()));
    EXPECT_TRUE(g_variant_equal(wide.get(), bstr.get()));

    // An array of char16_t travels as 16-bit numbers, not as text bytes: 'x' is 120 and U+0416 is
    // 1046. BYTEs travel as bytes and the enum as 32-bit integers.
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

namespace {

// v as it arrives from another process: its bytes read as untrusted, by a codec that names the peer.
template <class Get>
HRESULT fromPeer(const Value& v, Get get) {
    // The GVariant made below borrows these bytes, since it is given no function to free them, so
    // they have to live until get has returned. The FALSE marks them as untrusted, which makes
    // GLib check offsets as it reads.
    const std::string bytes = loopback::bytesOf(v);
    const Value read(g_variant_new_from_data(g_variant_get_type(v.get()), bytes.data(), bytes.size(), FALSE,
                                             nullptr, nullptr));
    Codec peer{nullptr, ":1.7"};
    return get(peer, read.get());
}

// What the read leaves in out belongs to the caller, who destroys it.
HRESULT safeArrayFromPeer(const Value& v, SAFEARRAY*& out) {
    return fromPeer(v, [&](Codec& peer, GVariant* read) { return Wire<SAFEARRAY*>::get(peer, read, out); });
}

// A SAFEARRAY as it travels, around items given as they are (bytes that need not be in normal form).
Value safeArrayAround(VARTYPE vt, LONG lower, GVariant* items) {
    // The tuple holds the element type, the lower bound and the items boxed in a variant. The
    // optional value around it is what a null SAFEARRAY leaves absent.
    return Value(g_variant_new_maybe(nullptr, g_variant_new("(qiv)", vt, lower, items)));
}

// The items of a SAFEARRAY as they travel.
Value itemsOf(const Value& sent) {
    // Steps from the optional value to the tuple, to its third member and into that variant. Each
    // step returns a new reference, which its Value releases.
    const Value array(g_variant_get_maybe(sent.get()));
    return Value(g_variant_get_child_value(Value(g_variant_get_child_value(array.get(), 2)).get(), 0));
}

} // namespace

// Each element type travels as one array of the wire form a VARIANT of that type has: what putting each
// element as its own VARIANT gave, side by side. The array reads back from another process as it was, type,
// lower bound and bytes.
TEST(WireSafeArray, EachElementTypeTravelsAsOneArrayOfItsOwnForm) {
    // items is the GVariant type string the elements have to travel as.
    struct Case {
        VARTYPE vt;
        const char* items;
    };
    // Several types share one form: BOOL travels as a 16-bit and ERROR as a 32-bit integer, and R4
    // is widened to a double. The element type sent beside the items is what tells them apart
    // again.
    const Case cases[] = {
        {VT_I1, "ay"},           {VT_UI1, "ay"},        {VT_I2, "an"},           {VT_BOOL, "an"},
        {VT_UI2, "aq"},          {VT_I4, "ai"},         {VT_INT, "ai"},          {VT_ERROR, "ai"},
        {VT_UI4, "au"},          {VT_UINT, "au"},       {VT_I8, "ax"},           {VT_UI8, "at"},
        {VT_R4, "ad"},           {VT_R8, "ad"},         {VT_DATE, "ad"},         {VT_CY, "ax"},
        {VT_BSTR, "amay"},       {VT_VARIANT, "a(qv)"}, {VT_DECIMAL, "a(yyut)"}, {VT_DISPATCH, "am(sos)"},
        {VT_UNKNOWN, "am(sos)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        constexpr ULONG count = 3;
        SAFEARRAY* psa = SafeArrayCreateVector(c.vt, -7, count);
        ASSERT_NE(psa, nullptr);
        // The elements are written straight into the array's memory; SafeArrayCreateVector gives
        // it zeroed, so whatever is left alone stays null.
        auto* data = static_cast<BYTE*>(psa->pvData);
        for (ULONG i = 0; i < count; ++i) {
            BYTE* element = data + i * psa->cbElements;
            if (c.vt == VT_R4) {
                // -1.5, -3 and -4.5 are exact as float and as double, so widening and narrowing
                // them gives back the same bytes.
                const float value = -1.5f * static_cast<float>(i + 1);
                std::memcpy(element, &value, sizeof value);
            } else if (c.vt == VT_DECIMAL) {
                // Scales of 0, 9 and 18 stay within the limit of 28, and only the middle value is
                // negative.
                DECIMAL value{0, static_cast<BYTE>(i * 9), i == 1 ? BYTE{DECIMAL_NEG} : BYTE{0}, 7 + i,
                              99 * i};
                std::memcpy(element, &value, sizeof value);
            } else if (c.vt == VT_BSTR) {
                // An empty text, a null one and one that begins with a lone high surrogate.
                reinterpret_cast<BSTR*>(element)[0] = i == 1 ? nullptr : SysAllocString(i ? u"\xD800z" : u"");
            } else if (c.vt == VT_VARIANT) {
                auto* v = reinterpret_cast<VARIANT*>(element);
                v->vt = i == 0 ? VT_I4 : VT_BSTR;
                v->lVal = 5;
                if (i)
                    v->bstrVal = SysAllocString(u"in");
            } else if (c.vt != VT_DISPATCH && c.vt != VT_UNKNOWN) {
                // Fills the remaining scalars with bytes that differ from one another, 0x81, 0x82
                // and on for the first element and from 0x91 for the second, so a swapped or
                // shifted byte shows. Interface elements are skipped and stay null, as this codec
                // carries no objects.
                for (ULONG b = 0; b < psa->cbElements; ++b)
                    element[b] = static_cast<BYTE>(0x81 + i * 16 + b);
            }
        }
        Value sent;
        ASSERT_EQ(Wire<SAFEARRAY*>::put(plain, psa, sent), S_OK);
        const Value items = itemsOf(sent);
        ASSERT_STREQ(g_variant_get_type_string(items.get()), c.items);
        // Rebuilds the array the slow way, from each element put as its own VARIANT, to compare
        // with the array that was put in one go.
        GVariantBuilder elementwise;
        g_variant_builder_init(&elementwise, G_VARIANT_TYPE(c.items));
        for (ULONG i = 0; i < count; ++i) {
            VARIANT one{};
            if (c.vt == VT_VARIANT) {
                ASSERT_EQ(VariantCopy(&one, reinterpret_cast<VARIANT*>(data + i * psa->cbElements)), S_OK);
            } else {
                // A bitwise copy into the VARIANT's value, without ownership. A DECIMAL covers the
                // vt field too, so vt is set after the copy.
                std::memcpy(c.vt == VT_DECIMAL ? static_cast<void*>(&one.decVal) : &one.llVal,
                            data + i * psa->cbElements, psa->cbElements);
                one.vt = c.vt;
            }
            Value asVariant;
            ASSERT_EQ(Wire<VARIANT>::put(plain, one, asVariant), S_OK);
            if (c.vt == VT_VARIANT) {
                g_variant_builder_add_value(&elementwise, asVariant.get());
            } else {
                // A VARIANT travels as its type and a boxed value. The array names the type once,
                // so just the value from inside the box is added; arrays of VARIANTs, above, take
                // the whole pair.
                const Value payload(g_variant_get_child_value(asVariant.get(), 1));
                g_variant_builder_add_value(&elementwise, Value(g_variant_get_variant(payload.get())).get());
            }
            // The others only view the array's element.
            if (c.vt == VT_VARIANT)
                VariantClear(&one);
        }
        EXPECT_TRUE(g_variant_equal(items.get(), Value(g_variant_builder_end(&elementwise)).get()));

        SAFEARRAY* back = nullptr;
        ASSERT_EQ(safeArrayFromPeer(sent, back), S_OK);
        ASSERT_NE(back, nullptr);
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(back, &vt);
        EXPECT_EQ(vt, c.vt);
        EXPECT_EQ(back->rgsabound[0].lLbound, -7);
        ASSERT_EQ(back->rgsabound[0].cElements, count);
        // These elements hold pointers, or could, and pointers differ after a read, so the arrays
        // are compared through a second encoding. Plain scalars must match byte for byte.
        if (c.vt == VT_BSTR || c.vt == VT_VARIANT || c.vt == VT_DISPATCH || c.vt == VT_UNKNOWN) {
            Value again;
            ASSERT_EQ(Wire<SAFEARRAY*>::put(plain, back, again), S_OK);
            EXPECT_TRUE(g_variant_equal(again.get(), sent.get()));
        } else {
            EXPECT_EQ(std::memcmp(back->pvData, psa->pvData, count * psa->cbElements), 0);
        }
        SafeArrayDestroy(back);
        SafeArrayDestroy(psa);
    }
}

// A SAFEARRAY of scalars from another process reads as sent at every size of framing offset around it; one
// whose bytes are not whole elements, or whose DECIMAL does not fit, is refused.
TEST(WireSafeArray, ScalarsFromAnotherProcessReadAsSentOrAreRefused) {
    // GVariant picks the width of its framing offsets by the size of the container. One LONG fits
    // one-byte offsets, 300 take 1,200 bytes and need two, and 70,000 take 280,000 bytes and need
    // four.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{70000}}) {
        SCOPED_TRACE(count);
        SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, -3, static_cast<ULONG>(count));
        for (std::size_t i = 0; i < count; ++i)
            static_cast<LONG*>(psa->pvData)[i] = static_cast<LONG>(i * 7 - 5);
        Value sent;
        ASSERT_EQ(Wire<SAFEARRAY*>::put(plain, psa, sent), S_OK);
        // The source is gone before the read, so the values can come only from what was sent.
        SafeArrayDestroy(psa);
        SAFEARRAY* back = nullptr;
        ASSERT_EQ(safeArrayFromPeer(sent, back), S_OK);
        ASSERT_EQ(back->rgsabound[0].cElements, count);
        EXPECT_EQ(back->rgsabound[0].lLbound, -3);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(static_cast<LONG*>(back->pvData)[i], static_cast<LONG>(i * 7 - 5)) << i;
        SafeArrayDestroy(back);
    }
    // One whole 32-bit element and three bytes of a second.
    static const BYTE seven[7] = {1, 0, 0, 0, 2, 0, 0};
    const Value ragged = safeArrayAround(
        VT_I4, 0,
        g_variant_new_from_data(G_VARIANT_TYPE("ai"), seven, sizeof seven, FALSE, nullptr, nullptr));
    SAFEARRAY* back = nullptr;
    EXPECT_EQ(safeArrayFromPeer(ragged, back), RPC_E_INVALID_DATA);
    // Type 14 is VT_DECIMAL. The first element is valid and the second has a scale of 29, one
    // above the limit, so the refusal comes after an element that was in order.
    const Value decimals = Value(g_variant_parse(nullptr,
                                                 "just (uint16 14, 0, <[(byte 2, byte 0, uint32 0, uint64 "
                                                 "1), (byte 29, byte 0, uint32 0, uint64 1)]>)",
                                                 nullptr, nullptr, nullptr));
    ASSERT_TRUE(decimals);
    EXPECT_EQ(safeArrayFromPeer(decimals, back), RPC_E_INVALID_DATA);
    // A refused array leaves the output null, with nothing for the caller to destroy.
    EXPECT_EQ(back, nullptr);
}

namespace {

// Texts "t0", "t1", ... as an array of BSTRs whose framing offsets were spoiled by hand: the end of the
// element at broken moved past the end of the next one, so that an untrusted read finds the offsets out of
// order from there on, while a trusted one would read the elements after as if nothing were wrong.
struct SpoiledTexts {
    std::vector<char> bytes;
    std::size_t count;
    std::size_t broken;

    // Serializes n texts and then changes one framing offset in the bytes. Element at + 1 has to
    // exist, because its end is needed to compute the false one.
    SpoiledTexts(std::size_t n, std::size_t at) : count(n), broken(at) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("amay"));
        for (std::size_t i = 0; i < n; ++i) {
            CComBSTR text(("t" + std::to_string(i)).c_str());
            Value one;
            Wire<BSTR>::put(plain, text.m_str, one);
            g_variant_builder_add_value(&builder, one.get());
        }
        const Value array(g_variant_builder_end(&builder));
        // A container of elements of varying size ends in a table with the end offset of each
        // element, here n entries.
        const auto* data = static_cast<const char*>(g_variant_get_data(array.get()));
        bytes.assign(data, data + g_variant_get_size(array.get()));
        // Offsets are little-endian, of the smallest size that can hold the array's size.
        const std::size_t width = bytes.size() <= 0xff ? 1 : bytes.size() <= 0xffff ? 2 : 4;
        // Six texts take 5 bytes each and 6 one-byte offsets, so 36 bytes in all and a table that
        // starts at 30.
        const std::size_t table = bytes.size() - n * width;
        const auto offset = [&](std::size_t i) {
            std::size_t value = 0;
            for (std::size_t b = 0; b < width; ++b)
                value |= static_cast<std::size_t>(static_cast<BYTE>(bytes[table + i * width + b])) << (8 * b);
            return value;
        };
        // The false end lies one length of the next element past that element's own end. With six
        // texts and at = 2, the ends 5, 10, 15, 20, 25, 30 become 5, 10, 25, 20, 25, 30, so
        // element 3 would start at 25 and end at 20.
        const std::size_t spoiled = offset(at + 1) + (offset(at + 1) - offset(at));
        for (std::size_t b = 0; b < width; ++b)
            bytes[table + at * width + b] = static_cast<char>((spoiled >> (8 * b)) & 0xff);
    }
    // As they arrive from another process: untrusted.
    Value items() const {
        return Value(g_variant_new_from_data(G_VARIANT_TYPE("amay"), bytes.data(), bytes.size(), FALSE,
                                             nullptr, nullptr));
    }
    // Whether text is what an untrusted read gives for element i (GLib: empty, so null, past the spoiled
    // offset), never what a trusted one would.
    bool readSafely(std::size_t i, BSTR text) const {
        // GLib's own untrusted read of the same bytes is the yardstick: null has to match null and
        // text has to match text.
        const Value read = items();
        const Value element(g_variant_get_child_value(read.get(), i));
        BSTR expected = nullptr;
        if (FAILED(Wire<BSTR>::get(plain, element.get(), expected)))
            return false;
        const bool same = (expected == nullptr) == (text == nullptr) &&
                          (!text || tessaly::com::view(expected) == tessaly::com::view(text));
        SysFreeString(expected);
        // The element after the spoiled offset is the first whose bounds run backwards; beyond it,
        // anything but null would mean the offsets were believed.
        return same && (i <= broken + 1 || text == nullptr);
    }
};

} // namespace

// Arrays of texts from another process whose framing offsets are spoiled are never read as trusted: a large
// one, which is checked once before it is read, is refused; a small one is read as GLib reads untrusted
// bytes. So for SAFEARRAYs and for sized arrays.
TEST(WireSafeArray, SpoiledArraysOfTextsFromAnotherProcessAreRefusedOrReadSafely) {
    // expected depends on the size: the small array is read element by element with GLib's checks,
    // the large one is checked as a whole and refused.
    struct Case {
        const char* what;
        std::size_t count;
        HRESULT expected;
    };
    const Case cases[] = {{"small", 6, S_OK}, {"large", 3000, RPC_E_INVALID_DATA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The spoiled offset belongs to element 2 of 6 or 2996 of 3000, which leaves three
        // elements after it to show how the read went on.
        const SpoiledTexts spoiled(c.count, c.count - 4);
        SAFEARRAY* back = nullptr;
        EXPECT_EQ(safeArrayFromPeer(safeArrayAround(VT_BSTR, 0, spoiled.items().get()), back), c.expected);
        if (back) {
            ASSERT_EQ(back->rgsabound[0].cElements, c.count);
            for (std::size_t i = 0; i < c.count; ++i)
                EXPECT_TRUE(spoiled.readSafely(i, static_cast<BSTR*>(back->pvData)[i])) << i;
            SafeArrayDestroy(back);
        }
        BSTR* texts = nullptr;
        std::size_t n = 0;
        // The same bytes as a sized array: an optional array without the element type and bound a
        // SAFEARRAY adds.
        const Value sized(g_variant_new_maybe(nullptr, spoiled.items().get()));
        EXPECT_EQ(
            fromPeer(sized, [&](Codec& peer, GVariant* read) { return getArray(peer, read, texts, n); }),
            c.expected);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_TRUE(spoiled.readSafely(i, texts[i])) << i;
        freeArray(texts, n);
    }
}

namespace {

// value made the first element of a SAFEARRAY of width VARIANTs (the others empty), in a VARIANT.
void wrapInArray(CComVariant& value, std::size_t width) {
    // Each call adds one level of nesting around value. width sets how large the new array is on
    // the wire without adding depth.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(width));
    auto* items = static_cast<VARIANT*>(psa->pvData);
    // A bitwise copy, so the array now owns the content. The type is set to empty next, without
    // which Clear would free what the array holds.
    items[0] = value;
    value.vt = VT_EMPTY;
    value.Clear();
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = psa;
}

} // namespace

// A SAFEARRAY of VARIANTs large enough to be read as trusted holds nothing nested deeper than reading it
// untrusted allows: the check counts from where the array lies, many levels down.
TEST(WireSafeArray, ATrustedArrayOfVariantsNestsNoDeeperThanAnUntrustedOne) {
    // kAround levels lie outside the array under test, so a check that counted from that array
    // instead of from the top would allow ten levels too many. kWide makes the array large enough
    // for the trusted path.
    constexpr std::size_t kAround = 10;
    constexpr std::size_t kWide = 8000;
    // Builds, from the inside out, the number 7 in inside levels, the array of width elements and
    // kAround more levels, then returns what reading it from a peer gives.
    const auto read = [](std::size_t inside, std::size_t width) {
        CComVariant value(7);
        for (std::size_t i = 0; i < inside; ++i)
            wrapInArray(value, 1);
        wrapInArray(value, width);
        for (std::size_t i = 0; i < kAround; ++i)
            wrapInArray(value, 1);
        Value sent;
        EXPECT_EQ(Wire<VARIANT>::put(plain, value, sent), S_OK);
        return fromPeer(sent, [](Codec& peer, GVariant* v) {
            CComVariant out;
            return Wire<VARIANT>::get(peer, v, out);
        });
    };
    // Finds by trial the deepest nesting the untrusted path accepts, using an array of one
    // element. The limit is measured, not written down, so the test follows GLib's own.
    std::size_t deepest = 0;
    while (deepest < 64 && read(deepest + 1, 1) == S_OK)
        ++deepest;
    ASSERT_GT(deepest, 0u);
    // Reaching 64 would mean the loop ran out before it met a refusal, and the comparison below
    // would prove nothing.
    ASSERT_LT(deepest, 64u);
    // The same array made wide must stop at the same depth: the deepest is still read and one
    // level more is refused.
    EXPECT_EQ(read(deepest, kWide), S_OK);
    EXPECT_EQ(read(deepest + 1, kWide), RPC_E_INVALID_DATA);
}

// The swap a big-endian host makes between its units and the wire's UTF-16LE: the two bytes of each unit
// change places, whatever they hold, at any length.
TEST(WireTexts, TheSwapOfUnitsTurnsTheBytesOfEachUnitAround) {
    // Input and output are written as bytes, so the cases mean the same on a host of either byte
    // order.
    struct Case {
        const char* what;
        std::vector<BYTE> in;
        std::vector<BYTE> out;
    };
    std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one unit", {0x41, 0x00}, {0x00, 0x41}},
        {"NULs", {0x00, 0x00, 0x61, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x61, 0x00, 0x00}},
        {"a surrogate pair and a lone low surrogate",
         {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC},
         {0xD8, 0x3D, 0xDE, 0x00, 0xDC, 0x00}},
        {"a lone high surrogate last", {0x7A, 0x00, 0xFF, 0xDB}, {0x00, 0x7A, 0xDB, 0xFF}},
    };
    // Both counts are odd, so a swap that works in blocks has single units left over at the end.
    for (const std::size_t units : {std::size_t{17}, std::size_t{1001}}) {
        Case odd{"many units", {}, {}};
        for (std::size_t i = 0; i < units; ++i) {
            // The high bytes run from 0xD7 to 0xDF, across the whole surrogate range, so a swap
            // that treated surrogates specially would show.
            const auto low = static_cast<BYTE>(i * 37), high = static_cast<BYTE>(0xD7 + i % 9);
            odd.in.insert(odd.in.end(), {low, high});
            odd.out.insert(odd.out.end(), {high, low});
        }
        cases.push_back(odd);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t units = c.in.size() / 2;
        // The two bytes of 0xEE past the end show whether the swap writes beyond the units it was
        // given.
        std::vector<BYTE> swapped(c.in.size() + 2, 0xEE);
        swapUnits(c.in.data(), units, swapped.data());
        EXPECT_EQ(std::vector<BYTE>(swapped.begin(), swapped.begin() + static_cast<long>(c.in.size())),
                  c.out);
        EXPECT_EQ(swapped[c.in.size()], 0xEE);
        std::vector<BYTE> back(c.in.size());
        // Swapping twice restores the input, so the same function serves for sending and
        // receiving.
        swapUnits(swapped.data(), units, back.data());
        EXPECT_EQ(back, c.in);
    }
}

// What arrives from another process is checked against its type before anything is built from it.
TEST(WireBadInput, ShapesThatDoNotFitAreRefused) {
    // decode tries to read the value as one particular type and returns just the result.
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
    // The caller's array has room for exactly two; a longer, shorter or absent one has to be
    // refused.
    const auto sized = [](GVariant* v) {
        LONG into[2] = {};
        return getArrayInto(plain, v, into, 2);
    };
    // The caller passed no array, so even an empty one from the other side contradicts it.
    const auto missingInto = [](GVariant* v) {
        return getArrayInto<LONG>(plain, v, nullptr, 0);
    };
    // Each text is well-formed GVariant, so it parses, and breaks one rule of the type it is read
    // as. In the type numbers, 3 is VT_I4, 0x2000 marks an array and 0x4000 a reference, so 0x4003
    // is a LONG by reference and 0x2003 an array of LONGs.
    const std::vector<Case> cases = {
        {"BSTR as text", "'abc'", bstr},
        {"BSTR of an odd byte count", "just @ay [byte 0x61, 0x00, 0x62]", bstr},
        {"VARIANT with a payload of another type", "(uint16 3, <'four'>)", variant},
        {"VARIANT of an unknown type", "(uint16 99, <()>)", variant},
        {"VARIANT by reference", "(uint16 0x4003, <int32 1>)", variant},
        {"VARIANT array whose elements differ", "(uint16 0x2003, <just (uint16 8, 0, <[just @ay []]>)>)",
         variant},
        {"VARIANT without its tag", "<int32 1>", variant},
        {"SAFEARRAY of a type that has no arrays", "just (uint16 1, 0, <@ai []>)", array},
        {"SAFEARRAY of arrays", "just (uint16 0x2003, 0, <@ai []>)", array},
        {"SAFEARRAY elements of the wrong type", "just (uint16 3, 0, <['x']>)", array},
        {"SAFEARRAY of LONGs as VARIANTs", "just (uint16 3, 0, [<int32 1>])", array},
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
        // The expected code follows from the row's name: one with "table" in it is well formed but
        // has nothing to import the object and expects E_NOINTERFACE. Renaming a row can therefore
        // change what is checked.
        if (std::string(c.what).find("table") != std::string::npos)
            EXPECT_EQ(hr, E_NOINTERFACE);
        else
            EXPECT_EQ(hr, RPC_E_INVALID_DATA);
    }
}

// A VARIANT by reference points into this process's memory, which means nothing in another, and
// VT_VOID has no value to send. Both fail while being put, before anything leaves.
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

// A sealed value is its type string beside its bytes. A proper value is sealed and opened first,
// to show that the refusals below come from the type. Bytes can be read only as a definite type,
// so strings with a wildcard anywhere inside, or that are no type at all, give an empty Value.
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
    // Builds a tuple of a number and a b wrapped in depth - 2 prefixes. The tuple and the
    // innermost b make up the other two levels, so 128 takes 126 prefixes.
    const auto nested = [](std::size_t depth, const char* prefix) {
        std::string type = "(u";
        for (std::size_t i = 2; i < depth; ++i)
            type += prefix;
        return type + "b)";
    };
    // Optional values and arrays both count as levels, so each is tried at the limit, one past it
    // and far beyond.
    for (const char* prefix : {"m", "a"}) {
        for (const std::size_t depth : {std::size_t{128}, std::size_t{129}, std::size_t{1000}}) {
            const std::string type = nested(depth, prefix);
            const Value boxed(g_variant_new("(s@ay)", type.c_str(), g_variant_new_bytestring("")));
            const Value read = unsealed(boxed.get());
            EXPECT_EQ(bool(read), depth <= 128) << type;
            if (read && depth <= 128) {
                // A type at the limit must also be usable: both members of the tuple have to be
                // reachable.
                EXPECT_TRUE(TupleReader(read.get(), 2)) << type;
            }
        }
    }
    // 128 tuples around the u make 129 levels by the same count, one too many.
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
    // The free function sets the flag when the last reference to the bytes goes, which makes the
    // lifetime visible.
    GBytes* watched = g_bytes_new_with_free_func(
        text, sizeof text, [](gpointer seen) { *static_cast<bool*>(seen) = true; }, &freed);
    {
        Tuple tuple;
        tuple.add() = Value(g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, watched, TRUE));
        // Drops the test's own reference. From here the value in the tuple keeps the bytes alive,
        // and the flag can be set only when that value goes.
        g_bytes_unref(watched);
        const Value finished = tuple.finish();
        EXPECT_STREQ(g_variant_get_type_string(finished.get()), "(ay)");
        // The tuple and its finished value both end at the closing brace; the flag may turn only
        // there.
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
    // Whether the put is expected to borrow from its source instead of copying.
    bool lends;
    // Left empty for shapes that have no such older form to compare; the test then skips that
    // part, and readsBack with it.
    std::function<Value()> elementwise = {};
    std::function<bool(GVariant*)> readsBack = {};
};

// The functions hold items by reference, so the array has to outlive the case. The scribble
// replaces the first element with scribbled, which should differ from it.
template <class T, std::size_t N>
LendCase arrayCase(const char* name, T (&items)[N], T scribbled, bool lends) {
    return {name,
            [&items](Codec& c, Value& out) { return putArray(c, items, N, out); },
            [&items, scribbled] { items[0] = scribbled; },
            lends,
            [&items] {
                // Encodes each element alone and collects the results in an array, which is then
                // wrapped as the optional value putArray gives.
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
                // Compared as bytes, so that -0.0 and 0.0 count as different and nothing is
                // rounded away.
                T back[N] = {};
                return getArrayInto(plain, v, back, N) == S_OK && std::memcmp(back, items, sizeof items) == 0;
            }};
}

Value tupleOf(const Value& v) {
    Tuple tuple;
    // Takes a reference of its own, because the new Value gives one up when it goes while v still
    // holds its own.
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
    // UTF-16 text in memory matches the wire only on a little-endian host, so only there can it be
    // lent. Narrow strings and arrays of numbers can be lent on either.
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
    // Includes a negative zero, a value near the largest float and the smallest one above zero;
    // each is exact as a double, so the bytes come back unchanged.
    float floats[4] = {1.5f, -0.0f, 3.0e38f, 1.0e-45f};
    double doubles[3] = {0.1, -2.5e300, 4.0};
    CY money[2] = {{12345678}, {-1}};
    LONGLONG longs[2] = {INT64_MIN, 5};
    char chars[3] = {'a', '\0', 'z'};
    DECIMAL decimals[2] = {{0, 28, DECIMAL_NEG, 0xFFFFFFFF, ~0ull}, {0, 0, 0, 0, 5}};
    SAFEARRAY* longItems = SafeArrayCreateVector(VT_I4, 2, 3);
    static_cast<LONG*>(longItems->pvData)[1] = -9;
    SAFEARRAY* decimalItems = SafeArrayCreateVector(VT_DECIMAL, 0, 2);
    std::memcpy(decimalItems->pvData, decimals, sizeof decimals);
    // Each scribble changes the memory its case was put from, and the flag after it says whether
    // that memory is expected to be lent.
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
        arrayCase("array of DECIMALs", decimals, DECIMAL{}, false),
        {"SAFEARRAY of LONGs", [&](Codec& c, Value& out) { return Wire<SAFEARRAY*>::put(c, longItems, out); },
         [&] { static_cast<LONG*>(longItems->pvData)[1] = 0; }, true},
        {"SAFEARRAY of DECIMALs",
         [&](Codec& c, Value& out) { return Wire<SAFEARRAY*>::put(c, decimalItems, out); },
         [&] { static_cast<DECIMAL*>(decimalItems->pvData)[0].Lo64 = 0; }, false},
    };
    for (const LendCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool lent = false;
        HRESULT hr = E_FAIL;
        // Runs the same put with a lending codec and with one that copies, and gives both finished
        // tuples; lent reports whether anything was borrowed.
        const auto [lentTuple, copiedTuple] = loopback::lentAndCopied(
            plain, [&](Codec& codec, Value& out) { hr = c.put(codec, out); }, lent);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(lent, c.lends);
        // Taken before the scribble, as is the element-by-element form below, which still has to
        // read the original values.
        const std::string copied = loopback::bytesOf(copiedTuple);
        if (c.elementwise) {
            const Value elementwise = c.elementwise();
            EXPECT_EQ(loopback::bytesOf(tupleOf(elementwise)), copied);
            EXPECT_TRUE(c.readsBack(overTheWire(elementwise).get()));
        }
        c.scribble();
        // The source has changed by now, so a finished tuple that still pointed into it would
        // differ from the copy.
        EXPECT_EQ(loopback::bytesOf(lentTuple), copied);
    }
    // The arrays, the VARIANT and the BSTR below are held by plain pointers and structures, so
    // they are freed by hand; the other texts belong to wrappers.
    SafeArrayDestroy(texts);
    SafeArrayDestroy(variants);
    SafeArrayDestroy(longItems);
    SafeArrayDestroy(decimalItems);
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
        // Works on a copy, so the shared codec stays without a flag. A put that borrows sets the
        // flag lent points to.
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
        // Values put with this codec may point at the caller's memory until finish copies them, so
        // text has to stay as it is until then.
        Codec lend = tuple.lending(plain);
        ASSERT_EQ(Wire<BSTR>::put(lend, text.m_str, tuple.add()), S_OK);
        // Copying the lent text at finish must not lose this value, which holds shared bytes of
        // its own.
        tuple.add() = Value(g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, watched, TRUE));
        g_bytes_unref(watched);
        const Value finished = tuple.finish();
        EXPECT_FALSE(freed);
        const TupleReader reader(finished.get(), 2);
        ASSERT_TRUE(reader);
        // The bytes are still there in full: nine letters and the terminator make 10.
        EXPECT_EQ(g_variant_get_size(reader.at(1)), sizeof bytes);
    }
    EXPECT_TRUE(freed);
}

// A tuple holds any number of values, the first few in place and the rest beside them, in the order put, and
// a reader of the finished tuple answers each at its place.
TEST(WireTuple, ItsValuesKeepTheirOrderAtAnyCount) {
    // Includes the tuple without values and counts above the few that are held in place.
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
        // A reader told to expect one value more than there is must come out false, so a
        // mismatched count is noticed before any value is read.
        EXPECT_FALSE(TupleReader(finished.get(), count + 1)) << count;
    }
}

// The values of a call read while it runs (another apartment of the process) keep what they lend lent at
// finish: the finished tuple reads the text itself, as it is when read. Other calls' values are copied.
TEST(WireTuple, ValuesReadWithinTheCallStayLentAfterFinish) {
    constexpr bool little = std::endian::native == std::endian::little;
    for (const bool withinCall : {true, false}) {
        // Declared before the tuple and what it finishes to, which may still point into the text
        // and are destroyed before it.
        CComBSTR text(u"lent text");
        Codec codec;
        // Set before the lending codec is made from it, which takes the setting over.
        codec.withinCall = withinCall;
        Tuple tuple;
        Codec lend = tuple.lending(codec);
        ASSERT_EQ(Wire<BSTR>::put(lend, text.m_str, tuple.add()), S_OK);
        const Value finished = tuple.finish();
        // Changing the text after finish shows who holds it: a tuple that still lends reads "Xent
        // text", one that copied reads "lent text". On a big-endian host the text was swapped into
        // a copy, so the change does not show in either case.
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
    // The text is destroyed on return, so the tuple handed back is whole only if finish copied the
    // lent units.
    const CComBSTR text(std::u16string(50 * 1024, fill).c_str());
    Tuple tuple;
    Codec lend = tuple.lending(plain);
    EXPECT_EQ(Wire<BSTR>::put(lend, text.m_str, tuple.add()), S_OK);
    return tuple.finish();
}

// What a plain codec gives for the same text.
std::string copiedText(char16_t fill) {
    // Returns the bytes as a string, so the tuple they came from is let go at once and holds no
    // memory during the comparison.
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
    // Kept as an address to compare with, not to read from.
    const void* memory = g_variant_get_data(first.get());
    {
        const Value second = finishedText(u'b');
        // The first tuple is still held, so writing the second into its memory would change bytes
        // someone may be reading.
        EXPECT_NE(g_variant_get_data(second.get()), memory);
        // Compared with == inside EXPECT_TRUE, so that a failure does not print 100 kB of text.
        EXPECT_TRUE(loopback::bytesOf(second) == copiedText(u'b'));
        EXPECT_TRUE(loopback::bytesOf(first) == copiedText(u'a'));
    }
    // Moves the last reference into the thread's function, which lets it go over there. The join
    // makes sure that has happened before the third tuple looks for memory.
    std::thread([held = std::move(first)] {}).join();
    const Value third = finishedText(u'c');
    // The same address shows that the memory was taken up again, although another thread released
    // it.
    EXPECT_EQ(g_variant_get_data(third.get()), memory);
    EXPECT_TRUE(loopback::bytesOf(third) == copiedText(u'c'));
}
