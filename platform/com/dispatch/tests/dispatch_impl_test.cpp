// IDispatchImpl over generated metadata: one object reached through its vtable and through Invoke.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DispatchSample_dispatch.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"

namespace {

// Checks that one object behaves alike when called through its vtable and through Invoke with
// packed VARIANTs. Sample implements ISample by recording what each member received and counting
// the entries in calls, so a test can compare what was packed with what arrived, or prove that a
// refused call never got there. Call turns arguments written in call order into the reversed array
// Invoke expects. Var owns the VARIANTs that go in or come back, while the copies placed in a Call
// are borrowed and must not be cleared.
std::u16string text(BSTR b) {
    return b != nullptr ? std::u16string(b, SysStringLen(b)) : std::u16string();
}

// A VARIANT that frees what it holds.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(LONG n) : Var() {
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Var(const char16_t* s) : Var() {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
    }
    ~Var() { VariantClear(&v); }
    // A member-wise copy would have two destructors freeing the same string or releasing the same
    // pointer.
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

class Sample final : public IDispatchImpl<ISample> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISample) {
            *ppv = static_cast<ISample*>(this);
            // The caller receives a counted reference and has to release it.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the tests keep Sample on the stack.
    ULONG Release() override { return --refs; }

    // The result is the text's length times the unit's number: "abcd" in feet gives 4 * 2 = 8,
    // "ab" in metres 2 * 1 = 2.
    HRESULT Measure(BSTR what, VARIANT where, SampleUnit unit, VARIANT_BOOL exact, BSTR note,
                    LONG* result) override {
        ++calls;
        seenWhat = text(what);
        VariantClear(&seenWhere);
        // A deep copy, so the record stays valid after the caller has freed its argument.
        VariantCopy(&seenWhere, &where);
        seenUnit = unit;
        seenExact = exact;
        seenNote = text(note);
        *result = static_cast<LONG>(SysStringLen(what)) * unit;
        return S_OK;
    }
    HRESULT get_Label(BSTR* value) override {
        ++calls;
        *value = SysAllocString(label.c_str());
        return S_OK;
    }
    HRESULT put_Label(BSTR value) override {
        ++calls;
        label = text(value);
        return S_OK;
    }
    HRESULT get_Item(LONG index, VARIANT* value) override {
        ++calls;
        value->vt = VT_I4;
        // Index 3 gives 30, which shows that the index arrived and the value came back.
        value->lVal = index * 10;
        return S_OK;
    }
    // Cuts off the first character and appends the remainder to the text already in tail: "hello"
    // with tail ">" gives head "h" and tail ">ello".
    HRESULT Split(BSTR in, BSTR* head, VARIANT* tail, VARIANT* rest) override {
        ++calls;
        std::u16string t = text(in);
        *head = SysAllocString(t.substr(0, 1).c_str());
        std::u16string joined = (tail->vt == VT_BSTR ? text(tail->bstrVal) : u"") + t.substr(1);
        // Comes after joined is built, since it frees the very string that joined was read from.
        VariantClear(tail);
        tail->vt = VT_BSTR;
        tail->bstrVal = SysAllocString(joined.c_str());
        restMissing = rest != nullptr && rest->vt == VT_ERROR && rest->scode == DISP_E_PARAMNOTFOUND;
        return S_OK;
    }
    HRESULT Fail(LONG code) override {
        ++calls;
        ICreateErrorInfo* create = nullptr;
        CreateErrorInfo(&create);
        create->SetDescription(const_cast<LPOLESTR>(u"sample failure"));
        create->SetSource(const_cast<LPOLESTR>(u"Sample"));
        IErrorInfo* info = nullptr;
        create->QueryInterface(&info);
        // The thread's error slot takes its own reference, so both local ones are released below
        // and the object lives on until Invoke fetches it.
        SetErrorInfo(0, info);
        info->Release();
        create->Release();
        return code;
    }
    HRESULT Self(ISample** self) override {
        ++calls;
        // The pointer handed out counts as a reference, which the receiving VARIANT gives back
        // when it is cleared.
        AddRef();
        *self = this;
        return S_OK;
    }
    HRESULT Accept(ISample* other, VARIANT_BOOL* same) override {
        ++calls;
        // Recorded separately because same is VARIANT_FALSE both for null and for a different
        // object.
        acceptedNull = other == nullptr;
        *same = other == this ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    ~Sample() { VariantClear(&seenWhere); }

    ULONG refs = 1;
    int calls = 0;
    std::u16string seenWhat, seenNote, label;
    // Starts out empty, so clearing it is valid in the first Measure and in the destructor when
    // Measure never ran.
    VARIANT seenWhere{};
    SampleUnit seenUnit{};
    VARIANT_BOOL seenExact = 0;
    bool restMissing = false;
    bool acceptedNull = false;
};

// Arguments given in call order; Invoke receives them reversed, named ones first.
struct Call {
    std::vector<VARIANT> args; // in call order (positional), then named ones
    std::vector<DISPID> names;

    HRESULT operator()(IDispatch* d, DISPID id, WORD flags, VARIANT* result, UINT* argErr = nullptr,
                       EXCEPINFO* excep = nullptr) {
        // names must not be longer than args, or this unsigned subtraction wraps around.
        std::size_t positional = args.size() - names.size();
        std::vector<VARIANT> reversed;
        for (std::size_t k = 0; k < names.size(); ++k)
            reversed.push_back(args[positional + k]);
        // Walks the positional arguments backwards. For args {what, note, unit} with names {4, 2},
        // positional is 1 and the array becomes {note, unit, what}, its first two entries matching
        // the two names.
        for (std::size_t j = positional; j-- > 0;)
            reversed.push_back(args[j]);
        DISPPARAMS p{reversed.data(), names.empty() ? nullptr : names.data(),
                     static_cast<UINT>(reversed.size()), static_cast<UINT>(names.size())};
        return d->Invoke(id, IID_NULL, 0, flags, &p, result, excep, argErr);
    }
};

VARIANT i4(LONG n) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}
// A shallow copy: owner keeps the string and must outlive the call.
VARIANT str(Var& owner) {
    return owner.v;
}

TEST(IDispatchImpl, VtableAndInvokeReachTheSameMember) {
    Sample s;
    ISample* vtable = &s;
    BSTR what = SysAllocString(u"abcd");
    VARIANT none;
    VariantInit(&none);
    LONG direct = 0;
    // A vtable call supplies every argument itself; defaults are filled in only on the way through
    // Invoke.
    ASSERT_EQ(vtable->Measure(what, none, sampleUnit_Foot, VARIANT_FALSE, nullptr, &direct), S_OK);
    EXPECT_EQ(direct, 8);
    SysFreeString(what);

    Var w(u"abcd"), where(7);
    Var result;
    // The parentheses around Call keep the preprocessor from splitting the braced lists at their
    // commas into macro arguments.
    ASSERT_EQ((Call{{str(w), where.v, i4(2)}, {}})(vtable, 1, DISPATCH_METHOD, &result.v), S_OK);
    EXPECT_EQ(result.v.vt, VT_I4);
    EXPECT_EQ(result.v.lVal, 8);
    EXPECT_EQ(s.calls, 2);
    EXPECT_EQ(s.seenWhere.vt, VT_I4);
    EXPECT_EQ(s.seenWhere.lVal, 7);
}

TEST(IDispatchImpl, NamesAreLookedUpWithoutRegardToCase) {
    Sample s;
    const struct {
        // The first name is the member, the others are its parameters, whose ids are their
        // positions from zero: unit is 2 and note is 4.
        std::vector<const char16_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    } cases[] = {
        {{u"measure"}, S_OK, {1}},
        {{u"MEASURE", u"Unit", u"NOTE"}, S_OK, {1, 2, 4}},
        {{u"label"}, S_OK, {2}},
        {{u"Measure", u"nowhere"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}},
        {{u"Measured"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const auto& c : cases) {
        std::vector<LPOLESTR> names;
        for (auto n : c.names)
            names.push_back(const_cast<LPOLESTR>(n));
        // Filled with 99, which no case expects, so an id that was never written shows up as a
        // mismatch.
        std::vector<DISPID> ids(names.size(), 99);
        EXPECT_EQ(s.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()),
                  c.hr);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(IDispatchImpl, OmittedArgumentsGetTheirDefaultsOrParamNotFound) {
    Sample s;
    Var w(u"ab"), result;
    ASSERT_EQ((Call{{str(w)}, {}})(&s, 1, DISPATCH_METHOD, &result.v), S_OK);
    EXPECT_EQ(s.seenWhere.vt, VT_ERROR);
    EXPECT_EQ(s.seenWhere.scode, DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(s.seenUnit, sampleUnit_Meter);
    EXPECT_EQ(s.seenExact, VARIANT_TRUE);
    EXPECT_EQ(s.seenNote, u"none");
    EXPECT_EQ(result.v.lVal, 2);

    // An argument that says "missing" counts as left out.
    VARIANT missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    // The two missing arguments hold the places of where and unit, so the 0 lands on exact and
    // overrides its default of true.
    ASSERT_EQ((Call{{str(w), missing, missing, i4(0)}, {}})(&s, 1, DISPATCH_METHOD, &result.v), S_OK);
    EXPECT_EQ(s.seenUnit, sampleUnit_Meter);
    EXPECT_EQ(s.seenExact, VARIANT_FALSE);
}

TEST(IDispatchImpl, NamedArgumentsAreBoundByPositionAndCoerced) {
    Sample s;
    Var w(u"xyz"), note(u"given"), unit(u"2"), result;
    // Measure(what, note:="given", unit:="2"): named arguments in any order, the unit text converted to a
    // long.
    ASSERT_EQ((Call{{str(w), str(note), str(unit)}, {4, 2}})(&s, 1, DISPATCH_METHOD, &result.v), S_OK);
    EXPECT_EQ(s.seenNote, u"given");
    EXPECT_EQ(s.seenUnit, sampleUnit_Foot);
    // exact lies between the two named parameters and was not given, so it takes its default.
    EXPECT_EQ(s.seenExact, VARIANT_TRUE);
    EXPECT_EQ(result.v.lVal, 6);
}

TEST(IDispatchImpl, PropertiesGetAndPut) {
    Sample s;
    VARIANT number = i4(123);
    // The new value of a property put travels as a named argument under this reserved dispid,
    // hence one argument and one name.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS p{&number, &put, 1, 1};
    ASSERT_EQ(s.Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr), S_OK);
    // put_Label takes a BSTR, so the long 123 was converted to text on the way.
    EXPECT_EQ(s.label, u"123");

    Var label;
    ASSERT_EQ((Call{{}, {}})(&s, 2, DISPATCH_PROPERTYGET, &label.v), S_OK);
    ASSERT_EQ(label.v.vt, VT_BSTR);
    EXPECT_EQ(text(label.v.bstrVal), u"123");

    Var item;
    // Callers that cannot tell a method from a property read with an argument pass both flags;
    // either one may match the member.
    ASSERT_EQ((Call{{i4(3)}, {}})(&s, 3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &item.v), S_OK);
    EXPECT_EQ(item.v.lVal, 30);
}

TEST(IDispatchImpl, OutAndInOutArgumentsAreWrittenBack) {
    Sample s;
    Var in(u"hello"), tail(u">");
    BSTR head = nullptr; // an [out] argument holds nothing of the caller's
    VARIANT headRef;
    // By reference, the VARIANT carries the address of head, so what Split allocates ends up in
    // the test's own variable.
    headRef.vt = VT_BYREF | VT_BSTR;
    headRef.pbstrVal = &head;
    VARIANT tailRef;
    tailRef.vt = VT_BYREF | VT_VARIANT;
    // Points at the VARIANT inside tail, so the replacement string belongs to tail and is freed
    // with it.
    tailRef.pvarVal = &tail.v;
    ASSERT_EQ((Call{{str(in), headRef, tailRef}, {}})(&s, 4, DISPATCH_METHOD, nullptr), S_OK);
    EXPECT_EQ(text(head), u"h");
    EXPECT_EQ(text(tail.v.bstrVal), u">ello");
    EXPECT_TRUE(s.restMissing) << "an omitted optional [out] argument arrives as a missing VARIANT";
    SysFreeString(head);
}

TEST(IDispatchImpl, InterfaceArgumentsAreQueriedAndReturned) {
    Sample s;
    Var self;
    // self now holds a counted reference; s is declared first and therefore still exists when
    // self's destructor releases it.
    ASSERT_EQ((Call{{}, {}})(&s, 6, DISPATCH_METHOD, &self.v), S_OK);
    ASSERT_EQ(self.v.vt, VT_DISPATCH);
    EXPECT_EQ(self.v.pdispVal, static_cast<IDispatch*>(&s));

    Var same;
    // The VARIANT carries an IDispatch, which has to be queried for ISample before Accept can
    // compare it with this.
    ASSERT_EQ((Call{{self.v}, {}})(&s, 7, DISPATCH_METHOD, &same.v), S_OK);
    EXPECT_EQ(same.v.boolVal, VARIANT_TRUE);
    ASSERT_EQ((Call{{}, {}})(&s, 7, DISPATCH_METHOD, &same.v), S_OK);
    EXPECT_TRUE(s.acceptedNull) << "defaultvalue(NULL) passes a null pointer";
}

TEST(IDispatchImpl, BadCallsAreRefusedWithoutCallingTheMember) {
    Sample s;
    Var word(u"word"), result;
    VARIANT byValue = i4(1);
    struct Case {
        const char* what;
        Call call;
        DISPID id;
        WORD flags;
        HRESULT hr;
        UINT argErr;
    };
    std::vector<Case> cases = {
        {"text for a long", Call{{str(word)}, {}}, 3, DISPATCH_PROPERTYGET, DISP_E_TYPEMISMATCH, 0},
        {"too many arguments", Call{{i4(1), i4(2)}, {}}, 3, DISPATCH_PROPERTYGET, DISP_E_BADPARAMCOUNT, 99},
        {"required argument missing", Call{{}, {}}, 1, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, 99},
        {"unknown dispid", Call{{}, {}}, 42, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 99},
        {"put of a read-only member", Call{{i4(1)}, {}}, 1, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, 99},
        {"unknown named argument", Call{{str(word), i4(1)}, {17}}, 1, DISPATCH_METHOD, DISP_E_PARAMNOTFOUND,
         0},
        {"[out] argument by value", Call{{str(word), byValue, byValue}, {}}, 4, DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH, 1},
        {"not an ISample", Call{{str(word)}, {}}, 7, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
    };
    for (auto& c : cases) {
        // 99 stands for untouched: it must survive the errors that concern no single argument,
        // such as a wrong count.
        UINT argErr = 99;
        EXPECT_EQ(c.call(&s, c.id, c.flags, &result.v, &argErr), c.hr) << c.what;
        // The index counts in the reversed array. In the by-value case that array is {tail, head,
        // word}, so the refused head is 1; a named argument comes first and is 0.
        EXPECT_EQ(argErr, c.argErr) << c.what;
    }
    EXPECT_EQ(s.calls, 0);

    DISPPARAMS none{};
    // No arguments are passed either, yet the interface error comes back instead of the bad count,
    // so the riid is checked first.
    EXPECT_EQ(s.Invoke(1, IID_ISample, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST(IDispatchImpl, AFailingMemberBecomesAnExceptionWithItsErrorInfo) {
    Sample s;
    EXCEPINFO excep;
    Var result;
    ASSERT_EQ((Call{{i4(E_ACCESSDENIED)}, {}})(&s, 5, DISPATCH_METHOD, &result.v, nullptr, &excep),
              DISP_E_EXCEPTION);
    // The member's own code moves into scode, since Invoke's return value now only says that an
    // exception occurred.
    EXPECT_EQ(excep.scode, E_ACCESSDENIED);
    EXPECT_EQ(text(excep.bstrDescription), u"sample failure");
    EXPECT_EQ(text(excep.bstrSource), u"Sample");
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    // The caller owns all three strings. Fail sets no help file, and SysFreeString accepts null.
    SysFreeString(excep.bstrHelpFile);

    EXPECT_EQ((Call{{i4(E_ACCESSDENIED)}, {}})(&s, 5, DISPATCH_METHOD, &result.v), E_ACCESSDENIED)
        << "without an EXCEPINFO the member's own result comes back";
}

} // namespace
