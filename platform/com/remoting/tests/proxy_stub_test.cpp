/*
 * Runs calls from a proxy to a real object inside one process and checks that every kind of
 * parameter survives the trip. A call made on the proxy goes to a LoopbackChannel, which
 * serializes the arguments, reads them back and gives them to the stub; the stub calls the sample
 * object, and the reply returns by the same route. Tests compare what the caller gets with what
 * the sample holds. The last two tests leave out the proxy and give tuples built by hand to the
 * stub, to see malformed input refused. Results allocated by the callee belong to the test, which
 * must free them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RemotingSample_proxy.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/remoting/proxymanager.h"
#include "loopback.h"
#include "samplecalls.h"

using namespace tessaly::com::remoting;
using sample::kOwner;
using sample::Sample;
using tessaly::com::view;

namespace {

// A fresh object, channel and proxy for each test, so call counts and recorded input start clean.
// The proxy side owns the channel; channelSeen merely looks at it and may be used only while the
// proxy lives.
class ProxyStub : public ::testing::Test {
protected:
    void SetUp() override {
        CComObject<Sample>* object = nullptr;
        ASSERT_EQ(CComObject<Sample>::CreateInstance(&object), S_OK);
        // CreateInstance gives an object whose reference count is zero, and Attach adds none. The
        // AddRef that follows supplies the one reference the smart pointer later releases; without
        // it the count would be wrong from the first temporary reference on.
        sample.Attach(object);
        sample->AddRef();
        auto channel = std::make_unique<loopback::LoopbackChannel>(static_cast<ISampleCalls*>(sample));
        // Taken before the move below, which leaves the unique_ptr empty.
        channelSeen = channel.get();
        ASSERT_EQ(createProxy(std::move(channel), IID_ISampleCalls, reinterpret_cast<void**>(&proxy)), S_OK);
    }

    CComPtr<CComObject<Sample>> sample;
    CComPtr<ISampleCalls> proxy;
    loopback::LoopbackChannel* channelSeen = nullptr;
};

} // namespace

TEST_F(ProxyStub, CallsGoThroughTheStub) {
    CComBSTR back;
    ASSERT_EQ(proxy->Echo(CComBSTR(u"hello"), &back), S_OK);
    EXPECT_EQ(view(back), u"hello");
    // LoopbackChannel counts a call only after its stub has run, so exactly one means that Echo
    // crossed once and that making the proxy called no method.
    EXPECT_EQ(channelSeen->calls, 1);
    EXPECT_NE(static_cast<ISampleCalls*>(proxy), static_cast<ISampleCalls*>(sample));
}

TEST_F(ProxyStub, NullAndEmptyBstrsStayApart) {
    // back enters the call with the address of a string already freed. An out parameter counts as
    // uninitialized, so the proxy must overwrite it without reading or freeing the old value.
    BSTR back = SysAllocString(u"stale");
    SysFreeString(back);
    ASSERT_EQ(proxy->Echo(nullptr, &back), S_OK);
    EXPECT_EQ(back, nullptr);
    // COM code often treats a null BSTR and an empty one alike, but here the difference has to
    // survive: null comes back as null, and u"" as an allocated string of length 0 that the caller
    // frees.
    ASSERT_EQ(proxy->Echo(CComBSTR(u""), &back), S_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SysStringLen(back), 0u);
    SysFreeString(back);
}

TEST_F(ProxyStub, NarrowAndWideStrings) {
    LONG narrow = 0, wide = 0;
    ASSERT_EQ(proxy->Measure("10.0.0.1", u"model", &narrow, &wide), S_OK);
    EXPECT_EQ(narrow, 8);
    EXPECT_EQ(wide, 5);
    ASSERT_EQ(proxy->Measure("", nullptr, &narrow, &wide), S_OK);
    EXPECT_EQ(narrow, 0);
    EXPECT_EQ(wide, -1);
}

TEST_F(ProxyStub, NestedRecordsTravelIn) {
    SampleItem items[2] = {};
    items[0].name = SysAllocString(u"x");
    items[0].code = 7;
    items[1].code = 8;
    CLSID owner = kOwner;
    char label[] = "L1";
    // The second group stays all zero, which exercises the absent case of each pointer: it arrives
    // as "(null):no items,no label;", with no owner mentioned. In the first, the second item has
    // no name and shows as "(null)=8".
    SampleGroup groups[2] = {};
    groups[0].title = SysAllocString(u"g");
    groups[0].count = 2;
    groups[0].items = items;
    groups[0].owner = &owner;
    groups[0].label = label;
    ASSERT_EQ(proxy->PutGroups(2, groups), S_OK);
    EXPECT_EQ(sample->received, "g:x=7,(null)=8,owner,label L1;(null):no items,no label;");
    // Only the BSTRs were allocated; the items, the owner and the label are locals of this test,
    // so the groups must not go to freeArray.
    SysFreeString(items[0].name);
    SysFreeString(groups[0].title);
}

TEST_F(ProxyStub, CalleeAllocatedNestedArraysComeBack) {
    LONG count = 0;
    SampleGroup* groups = nullptr;
    ASSERT_EQ(proxy->GetGroups(&count, &groups), S_OK);
    ASSERT_EQ(count, 2);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(view(groups[0].title), u"first");
    ASSERT_EQ(groups[0].count, 2u);
    EXPECT_EQ(view(groups[0].items[0].name), u"a");
    EXPECT_EQ(groups[0].items[0].value.lVal, 41);
    EXPECT_EQ(groups[0].items[1].name, nullptr);
    // The second item has a null name but a VARIANT holding a non-null string, so the two must be
    // carried independently of each other.
    EXPECT_EQ(groups[0].items[1].value.vt, VT_BSTR);
    ASSERT_NE(groups[0].items[1].value.bstrVal, nullptr);
    ASSERT_NE(groups[0].owner, nullptr);
    EXPECT_EQ(*groups[0].owner, kOwner);
    EXPECT_STREQ(groups[0].label, "L");
    // An empty title and absent items, owner and label in one record: the first must come back
    // allocated with length 0, the others as null.
    ASSERT_NE(groups[1].title, nullptr);
    EXPECT_EQ(SysStringLen(groups[1].title), 0u);
    EXPECT_EQ(groups[1].items, nullptr);
    EXPECT_EQ(groups[1].owner, nullptr);
    EXPECT_EQ(groups[1].label, nullptr);
    std::size_t n = static_cast<std::size_t>(count);
    freeArray(groups, n);
}

TEST_F(ProxyStub, CallerArraysComeBackChanged) {
    // The array is the caller's own memory and is written back in place: the name changes from
    // "old" to "updated", and the item with code 2 returns with the value 20.
    SampleItem items[2] = {};
    items[0].name = SysAllocString(u"old");
    items[0].code = 1;
    items[1].code = 2;
    ASSERT_EQ(proxy->Update(2, items), S_OK);
    EXPECT_EQ(view(items[0].name), u"updated");
    EXPECT_EQ(items[1].value.lVal, 20);
    clearItems(items, 2);

    // Declared without an initializer, since Fill only writes it. With room for 3 and 2 reported
    // as filled, the last element must still come back as VT_EMPTY, or the caller would clear a
    // garbage VARIANT. S_FALSE is a success code, so the out values are delivered with it.
    VARIANT filled[3];
    ULONG got = 0;
    EXPECT_EQ(proxy->Fill(3, filled, &got), S_FALSE);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(filled[1].lVal, 101);
    EXPECT_EQ(filled[2].vt, VT_EMPTY);
    // Without the count of what was filled, the whole array comes back.
    EXPECT_EQ(proxy->Fill(2, filled, nullptr), S_OK);
    EXPECT_EQ(filled[0].lVal, 100);
}

TEST_F(ProxyStub, InterfacePointersAndIidIs) {
    CComPtr<ISampleCalls> back;
    ASSERT_EQ(proxy->Pass(sample, &back), S_OK);
    // The object table hands back the very object that was exported, so the pointer can be
    // compared with the sample itself; nothing here wraps it in another proxy.
    EXPECT_EQ(back.p, static_cast<ISampleCalls*>(sample));
    // Emptied first because &back hands out the raw pointer for overwriting, which would lose a
    // reference still held.
    back.Release();
    ASSERT_EQ(proxy->Pass(nullptr, &back), S_OK);
    EXPECT_EQ(back.p, nullptr);

    CComPtr<ISampleDual> dual;
    // The type of the returned pointer is known only from the IID passed in the same call, so the
    // marshaling must follow that argument.
    ASSERT_EQ(proxy->Object(IID_ISampleDual, reinterpret_cast<void**>(&dual)), S_OK);
    EXPECT_EQ(dual.p, static_cast<ISampleDual*>(sample));
}

TEST_F(ProxyStub, OneProxyPerInterfaceAndOneIdentity) {
    CComPtr<ISampleCalls> again;
    ASSERT_EQ(proxy->QueryInterface(IID_ISampleCalls, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again.p, proxy.p);
    CComPtr<ISampleDual> dual;
    ASSERT_EQ(proxy->QueryInterface(IID_ISampleDual, reinterpret_cast<void**>(&dual)), S_OK);
    CComPtr<IUnknown> one, two;
    // COM identity rule: IUnknown asked of any interface of one object must give the same pointer.
    // It is asked here through two different interface proxies, which therefore have to share one
    // identity.
    proxy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&one));
    dual->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&two));
    EXPECT_EQ(one.p, two.p);
    CComPtr<IUnknown> none;
    EXPECT_EQ(proxy->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}

TEST_F(ProxyStub, FailuresComeBackWithoutOutValues) {
    EXPECT_EQ(proxy->Fail(E_ACCESSDENIED), E_ACCESSDENIED);
    EXPECT_EQ(proxy->Fail(S_FALSE), S_FALSE);
    // Refused before it reaches the channel, as there is nowhere to put the result: of the three
    // calls here only the two to Fail are counted.
    EXPECT_EQ(proxy->Echo(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(channelSeen->calls, 2);
}

TEST_F(ProxyStub, StringArraysSafeArraysAndInOutValues) {
    ULONG count = 0;
    char** names = nullptr;
    ASSERT_EQ(proxy->Names(&count, &names), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(names[0], "one");
    EXPECT_STREQ(names[1], "");
    EXPECT_EQ(names[2], nullptr);
    std::size_t n = count;
    freeArray(names, n);

    // A non-null marker that is no valid array: it shows that a null result is really written, and
    // it must never be dereferenced or freed.
    SAFEARRAY* back = reinterpret_cast<SAFEARRAY*>(1);
    ASSERT_EQ(proxy->Arrays(nullptr, &back), S_OK);
    EXPECT_EQ(back, nullptr);
    // No elements, but a lower bound of 4. An empty array must not turn into null, and its bound
    // must survive although there is no element to carry it.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 4, 0);
    ASSERT_EQ(proxy->Arrays(empty, &back), S_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rgsabound[0].lLbound, 4);
    EXPECT_EQ(back->rgsabound[0].cElements, 0u);
    SafeArrayDestroy(back);
    SafeArrayDestroy(empty);
    // Texts in a SAFEARRAY, lent both ways (the stub's copy goes before the reply is read).
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    // The array takes over the string, and SafeArrayDestroy frees it. The second element is left
    // null, as the new vector is zeroed, and must come back null and not empty.
    static_cast<BSTR*>(texts->pvData)[0] = SysAllocString(u"in an array");
    ASSERT_EQ(proxy->Arrays(texts, &back), S_OK);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->rgsabound[0].cElements, 2u);
    EXPECT_EQ(view(static_cast<BSTR*>(back->pvData)[0]), u"in an array");
    EXPECT_EQ(static_cast<BSTR*>(back->pvData)[1], nullptr);
    SafeArrayDestroy(back);
    SafeArrayDestroy(texts);

    CComVariant value(u"from variant");
    CComBSTR text(u"from text");
    ASSERT_EQ(proxy->Swap(&value, &text), S_OK);
    EXPECT_EQ(view(value.bstrVal), u"from text");
    EXPECT_EQ(view(text), u"from variant");
    // A VARIANT's text in and out (both lent to the call's values; the [in, out] ones too).
    CComVariant reflected;
    ASSERT_EQ(proxy->Reflect(CComVariant(u"reflected"), &reflected), S_OK);
    ASSERT_EQ(reflected.vt, VT_BSTR);
    EXPECT_EQ(view(reflected.bstrVal), u"reflected");
}

// A record's texts, its own and its items' (in their VARIANTs too) and its [string] label, are lent as the
// texts of a call are: the finished tuple is what a plain codec gives, and stays so when they change after
// it.
TEST(LentRecords, AreCopiedAtFinishAndKeepTheirWireForm) {
    SampleItem items[2] = {};
    items[0].name = SysAllocString(u"item");
    items[0].value.vt = VT_BSTR;
    items[0].value.bstrVal = SysAllocString(u"item value");
    items[1].code = 3;
    SampleGroup group{};
    group.title = SysAllocString(u"group");
    group.count = 2;
    group.items = items;
    // A writable array and not a literal, because the test changes it after the tuples are
    // finished.
    char label[] = "label";
    group.label = label;
    Codec plain;
    bool lent = false;
    // Runs the lambda three times: into a probe that reports through lent whether anything was
    // lent, into the lending tuple, and into the plain one. A failed ASSERT in the lambda leaves
    // only the lambda, not the test.
    const auto [lentTuple, copiedTuple] = loopback::lentAndCopied(
        plain, [&](Codec& codec, Value& out) { ASSERT_EQ(Wire<SampleGroup>::put(codec, group, out), S_OK); },
        lent);
    // The narrow label is lent on any host.
    EXPECT_TRUE(lent);
    // The reference bytes are taken before the sources change, those of the lending tuple after.
    // Had finish kept pointing at the sources, each X written below would show up in the
    // comparison.
    const std::string copied = loopback::bytesOf(copiedTuple);
    label[0] = 'X';
    group.title[0] = u'X';
    items[0].name[0] = u'X';
    items[0].value.bstrVal[0] = u'X';
    EXPECT_EQ(loopback::bytesOf(lentTuple), copied);
    SysFreeString(group.title);
    SysFreeString(items[0].name);
    VariantClear(&items[0].value);
}

TEST_F(ProxyStub, DualInterfacesDispatchThroughTheProxy) {
    CComPtr<ISampleDual> dual;
    ASSERT_EQ(proxy->QueryInterface(IID_ISampleDual, reinterpret_cast<void**>(&dual)), S_OK);
    ASSERT_EQ(dual->put_Name(CComBSTR(u"set by vtable")), S_OK);
    EXPECT_EQ(view(sample->name), u"set by vtable");

    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Name"), const_cast<LPOLESTR>(u"Other")};
    DISPID ids[2] = {};
    // One unknown name fails the whole call, yet the ids must still come back: 1 for Name and -1
    // (DISPID_UNKNOWN) for the other. The out array therefore has to travel along with a failure
    // code.
    EXPECT_EQ(dual->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], -1);

    DISPPARAMS none{};
    CComVariant result;
    ASSERT_EQ(dual->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(view(result.bstrVal), u"set by vtable");

    EXCEPINFO exception{};
    // Another failure that carries data: DISP_E_EXCEPTION is useful only with the EXCEPINFO filled
    // in. Its description then belongs to the caller, who frees it.
    EXPECT_EQ(dual->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(view(exception.bstrDescription), u"no such member");
    EXPECT_EQ(exception.scode, DISP_E_MEMBERNOTFOUND);
    SysFreeString(exception.bstrDescription);

    ITypeInfo* info = nullptr;
    EXPECT_EQ(dual->GetTypeInfo(0, 0, &info), E_NOTIMPL);
}

// The IDispatch stub refuses an Invoke whose references disagree with its arguments (a count of another
// length, or a reference to a type other than the value's) or that names more arguments than it has; the
// arguments are freed, whether or not they were moved to the values they refer to: an object passed keeps no
// reference of the call.
TEST_F(ProxyStub, DispatchStubRefusesReferencesThatDoNotFit) {
    const InterfaceMarshaler* marshaler = marshalerOf(IID_IDispatch);
    ASSERT_NE(marshaler, nullptr);
    loopback::LoopbackTable table;
    Codec codec{&table, {}};
    // Release returns the count that remains, so an AddRef and Release pair reads the current
    // count without changing it.
    const auto references = [](IUnknown* object) {
        object->AddRef();
        return object->Release();
    };
    struct Case {
        const char* what;
        std::vector<USHORT> refs;
        std::vector<LONG> named;
    };
    // Each case is run with a single argument, a VT_UNKNOWN. In the last one the reference fits,
    // so only the two named ids against one argument can cause the refusal.
    const Case cases[] = {{"fewer references than arguments", {}, {}},
                          {"a reference of another type", {VT_I4}, {}},
                          {"more references than arguments", {VT_UNKNOWN, VT_UNKNOWN}, {}},
                          {"more named arguments than arguments", {VT_UNKNOWN}, {1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sample reaches IUnknown through more than one interface, so the cast names ISampleCalls
        // first to pick one of them.
        CComVariant object(static_cast<IUnknown*>(static_cast<ISampleCalls*>(sample)));
        Tuple in;
        // The values must be added in the order the stub reads them: member id, IID, locale,
        // flags, arguments, named ids, reference types, and then three absent markers.
        Wire<LONG>::put(codec, 2, in.add());
        Wire<GUID>::put(codec, IID_NULL, in.add());
        Wire<ULONG>::put(codec, 0, in.add());
        Wire<USHORT>::put(codec, DISPATCH_METHOD, in.add());
        ASSERT_EQ(putArray<VARIANT>(codec, &object, 1, in.add()), S_OK);
        ASSERT_EQ(putArray<LONG>(codec, c.named.data(), c.named.size(), in.add()), S_OK);
        ASSERT_EQ(putArray<USHORT>(codec, c.refs.data(), c.refs.size(), in.add()), S_OK);
        for (int i = 0; i < 3; ++i)
            putPresence(false, in.add());
        const Value args = in.finish();
        CComPtr<IDispatch> dispatch;
        ASSERT_EQ(sample->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        // Read after the tuple and the dispatch pointer exist, so their references are in both
        // readings; any difference afterwards is a reference the stub failed to give back.
        const ULONG before = references(static_cast<ISampleCalls*>(sample));
        Value out;
        // Slot 6 is Invoke: IUnknown takes 0 to 2 and the other three IDispatch methods take 3 to
        // 5.
        EXPECT_EQ(marshaler->stub(codec, dispatch, 6, args.get(), out), RPC_E_INVALID_DATA);
        EXPECT_EQ(references(static_cast<ISampleCalls*>(sample)), before);
    }
}

// A stub checks what arrives before it calls the object.
TEST_F(ProxyStub, StubsRefuseCallsThatDoNotFit) {
    const InterfaceMarshaler* marshaler = marshalerOf(IID_ISampleCalls);
    ASSERT_NE(marshaler, nullptr);
    loopback::LoopbackTable table;
    Codec codec{&table, {}};
    struct Case {
        const char* what;
        WORD method;
        const char* in;
        HRESULT expected;
    };
    // The arguments are in GVariant text form. The type annotations on empty arrays and on
    // "nothing" are needed, as the parser cannot infer a type from them. The count cases pair 1
    // with two records, and a record's count of 2 with a single item.
    const Case cases[] = {
        {"too few values", 3, "()", RPC_E_INVALID_DATA},
        {"a value of another type", 3, "('text',)", RPC_E_INVALID_DATA},
        {"no tuple at all", 3, "int32 1", RPC_E_INVALID_DATA},
        {"a method beyond the last slot", 99, "()", RPC_S_PROCNUM_OUT_OF_RANGE},
        {"the IUnknown slots", 1, "()", RPC_S_PROCNUM_OUT_OF_RANGE},
        {"an array longer than its count", 5,
         "(1, just [(just @ay [], uint32 0, @ma(smayv) nothing, @m(uqqay) nothing, @may nothing),"
         " (just @ay [], uint32 0, @ma(smayv) nothing, @m(uqqay) nothing, @may nothing)])",
         RPC_E_INVALID_DATA},
        {"a negative count", 5, "(-1, @ma(mayua(may(qv)i)m(uqqay)may) nothing)", RPC_E_INVALID_DATA},
        {"a record whose array disagrees with its count", 5,
         "(1, just [(@may nothing, uint32 2, just [(@may nothing, (uint16 0, <()>), 0)], @m(uqqay) nothing, "
         "@may nothing)])",
         RPC_E_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GError* error = nullptr;
        GVariant* parsed = g_variant_parse(nullptr, c.in, nullptr, nullptr, &error);
        // A mistyped case is reported with the parser's message and skipped, so the remaining
        // cases still run.
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            continue;
        }
        const Value in(parsed);
        Value out;
        EXPECT_EQ(marshaler->stub(codec, static_cast<ISampleCalls*>(sample), c.method, in.get(), out),
                  c.expected);
    }
    // The HRESULT alone would not show that the object was left alone; the record PutGroups leaves
    // in the sample must still be empty.
    EXPECT_EQ(sample->received, "");
}
