// The change rules of local and copier profiles in Casperon's process, through their properties: the initial
// letter in any script, the FTP account that must exist under the ftp service, the flow and service checks,
// and the names a local profile refuses.
#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "copier_profiles_fixture.h"
#include "framework/stored_text.h"
#include "test_application.h"

namespace ulvenic::testing {
namespace {

// Puts the same values to two profiles, the fixture's local one and the copier profile "Own" that
// SetUp creates, along two paths. Before calls the notification handler directly and shows its own
// result; Write goes through the property object and, when accepted, changes the stored value.
// After a refusal the tests compare the recorded codes, and after a write they read the document
// back with ValueOf or OpcodeOf. Both profiles must exist before a test body runs.
class ChangeRules : public WithLocalProfile {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; the macro stops here
        // too, before profiles is used.
        ASSERT_NO_FATAL_FAILURE(WithLocalProfile::SetUp());
        ASSERT_EQ(profiles->New(CComBSTR(u"Own"), qvrProfileType_Desktop, VARIANT_FALSE, CComVariant()),
                  S_OK);
        own = ItemOf(profiles, CComVariant(u"Own"));
        ASSERT_TRUE(local && own);
    }
    void TearDown() override {
        // Dropped before the base class takes down the objects that the profile belongs to.
        own.Release();
        WithLocalProfile::TearDown();
    }
    // E_UNEXPECTED stands for a property that could not be reached, so it cannot be mistaken for
    // the S_OK or E_INVALIDARG that the tests expect from the write itself.
    static HRESULT Write(IVarnoXBProfile* profile, const char16_t* name, const VARIANT& value) {
        CComPtr<IVarnoXBProperties> properties;
        CComPtr<IVarnoXBProperty> property;
        if (FAILED(profile->get_Properties(&properties)) ||
            FAILED(properties->get_Item(CComVariant(name), &property)))
            return E_UNEXPECTED;
        return property->put_Value(value);
    }
    // Nothing is stored on this path. A profile without the notification interface gives
    // E_NOINTERFACE.
    static HRESULT Before(IVarnoXBProfile* profile, const char16_t* name, const VARIANT& value) {
        CComQIPtr<IVarnoXBNotify> notify(profile);
        return notify ? notify->OnBeforeChange(CComBSTR(name), value) : E_NOINTERFACE;
    }
    // An object of the application: the FTP service, a service of another id, or a flow.
    CComPtr<IDispatch> Service(const char16_t* id) {
        CComPtr<IVarnoXBServices> services;
        EXPECT_EQ(application->get_Services(&services), S_OK);
        CComPtr<IVarnoXBService> service;
        EXPECT_EQ(services->get_Item(CComVariant(id), &service), S_OK);
        // Passed on as IDispatch, the form in which a variant carries an object.
        return CComPtr<IDispatch>(service.p);
    }

    CComPtr<IVarnoXBProfile> own;
};

TEST_F(ChangeRules, TheInitialIsALetterOfAnyScript) {
    for (IVarnoXBProfile* profile : {local.p, own.p}) {
        EXPECT_EQ(Before(profile, u"initial", CComVariant(u"5")), TLB_QVR_E_INVALID_INITIAL);
        EXPECT_EQ(Recorded(), (Codes{"0x82151042"}));
        // The same refusal looks different on the two paths: the handler gives its specific code,
        // the property write gives E_INVALIDARG.
        EXPECT_EQ(Write(profile, u"initial", CComVariant(u"5")), E_INVALIDARG);
        EXPECT_EQ(Before(profile, u"initial", CComVariant(u"")), TLB_QVR_E_INVALID_INITIAL);
        // A Latin, a Cyrillic, a Hiragana and a Han letter. The last two have no upper or lower
        // case, so a check based on case would refuse them.
        for (const char16_t* letter : {u"A", u"\u0416", u"\u3042", u"\u6F22"}) {
            EXPECT_EQ(Write(profile, u"initial", CComVariant(letter)), S_OK)
                << tessaly::com::toUtf8(letter) << ::testing::PrintToString(Recorded());
        }
    }
    // The loop's last write stays: U+6F22 is E6 BC A2 in UTF-8, and the document holds its encoded
    // form.
    EXPECT_EQ(ValueOf("Own", "initial"), QVR::EncodeStoredText("\xE6\xBC\xA2"));
}

TEST_F(ChangeRules, AnAccountMustBeAUserOfTheFtpService) {
    // The space, percent sign and apostrophe show whether the name survives both the encoding and
    // the search for the account.
    const std::string account = "scan x%'y";
    ASSERT_NO_FATAL_FAILURE(AddFtpUser(account));
    // The handlers get the value in its stored form, as a property write passes it.
    const CComVariant stored(CComBSTR(std::string_view(QVR::EncodeStoredText(account))));
    for (IVarnoXBProfile* profile : {local.p, own.p}) {
        EXPECT_EQ(Before(profile, u"transfer_service_user", stored), S_OK)
            << ::testing::PrintToString(Recorded());
        EXPECT_EQ(Before(profile, u"transfer_service_user", CComVariant(u"")), S_OK);
        EXPECT_EQ(Before(profile, u"transfer_service_user", CComVariant(u"nobody")), E_INVALIDARG);
        // One code for three calls: the existing account and the empty value, which names no
        // account, pass without a report.
        EXPECT_EQ(Recorded(), (Codes{"0x82150432"}));
    }
    // Through the copier profile's property (the local template has none).
    EXPECT_EQ(Write(own, u"transfer_service_user", CComVariant(u"scan x%'y")), S_OK)
        << ::testing::PrintToString(Recorded());
    EXPECT_EQ(ValueOf("Own", "transfer_service_user"), QVR::EncodeStoredText(account));
    EXPECT_EQ(Write(own, u"transfer_service_user", CComVariant(u"nobody")), E_INVALIDARG);
    EXPECT_EQ(Write(own, u"transfer_service_user", CComVariant(u"")), S_OK);
    EXPECT_EQ(ValueOf("Own", "transfer_service_user"), "");
    // The refusal names the account.
    CComQIPtr<IVarnoXBNotify> notify(own);
    // Called directly, with nothing in between that might use up the error object before it is
    // read.
    EXPECT_EQ(notify->OnBeforeChange(CComBSTR(u"transfer_service_user"), CComVariant(u"nobody")),
              E_INVALIDARG);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so it can be read only
    // once; S_FALSE would mean there was none.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR description;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_NE(description.utf8().find("User nobody does not exist."), std::string::npos)
        << description.utf8();
}

TEST_F(ChangeRules, TheFlowAndServiceChecks) {
    const auto ftp = Service(u"ftp");
    CComPtr<IVarnoXBFlow> newFlow;
    ASSERT_EQ(New(newFlow), S_OK);
    struct Case {
        const char16_t* property;
        CComVariant value;
        HRESULT result;
        Codes codes;
    };
    // Null is accepted as a flow but refused as a transfer service. The casts to IDispatch make
    // each value an object variant, even when the pointer is null.
    const Case cases[] = {
        {u"flow", CComVariant(static_cast<IDispatch*>(nullptr)), S_OK, {}},
        {u"flow", CComVariant(static_cast<IDispatch*>(newFlow.p)), S_OK, {}},
        {u"flow", CComVariant(ftp.p), TLB_QVR_E_INVALID_FLOWOBJ, {"0x82150310"}},
        {u"transfer_service", CComVariant(ftp.p), S_OK, {}},
        {u"transfer_service",
         CComVariant(static_cast<IDispatch*>(nullptr)),
         TLB_QVR_E_INVALID_SERVICEOBJ,
         {"0x82150311"}},
        {u"transfer_service",
         CComVariant(static_cast<IDispatch*>(newFlow.p)),
         TLB_QVR_E_INVALID_SERVICEOBJ,
         {"0x82150311"}},
    };
    for (IVarnoXBProfile* profile : {local.p, own.p}) {
        for (const Case& c : cases) {
            // All six cases share the same two checks, so the trace names the property that
            // failed.
            SCOPED_TRACE(tessaly::com::toUtf8(c.property));
            EXPECT_EQ(Before(profile, c.property, c.value), c.result);
            EXPECT_EQ(Recorded(), c.codes);
        }
    }
    // A local profile refuses any other name without a report; a copier profile lets it pass.
    EXPECT_EQ(Before(local, u"scandir", CComVariant(u"x")), E_INVALIDARG);
    // The result alone would look like any other refusal; the empty list shows that no error was
    // recorded.
    EXPECT_EQ(Recorded(), Codes{});
    EXPECT_EQ(Before(own, u"scandir", CComVariant(u"x")), S_OK);
}

TEST_F(ChangeRules, AServiceOtherThanFtpIsRefused) {
    // The smart pointer takes its own reference before the temporary returned by MakeTestService
    // goes away.
    const CComPtr<IDispatch> other(MakeTestService(u"other").p);
    for (IVarnoXBProfile* profile : {local.p, own.p}) {
        // A real service with the wrong id has its own code, apart from the one for an object that
        // is no service at all.
        EXPECT_EQ(Before(profile, u"transfer_service", CComVariant(other.p)), TLB_QVR_E_INVALID_FTPOBJ);
        EXPECT_EQ(Recorded(), (Codes{"0x82150312"}));
    }
}

TEST_F(ChangeRules, AChangeOfAnEmbeddedProfileMarksItAndKeepsItsFlowToken) {
    // Makes sure that the UPDATE seen below comes from this write and was not there before.
    ASSERT_EQ(OpcodeOf("Own"), "NOOP");
    CComPtr<IVarnoXBFlow> newFlow;
    ASSERT_EQ(New(newFlow), S_OK);
    ASSERT_EQ(Write(own, u"flow", CComVariant(static_cast<IDispatch*>(newFlow.p))), S_OK)
        << ::testing::PrintToString(Recorded());
    EXPECT_EQ(OpcodeOf("Own"), "UPDATE");
    // The test never writes directory itself. Its value follows from the flow write and joins the
    // new flow's id after "f=" with the host id after "h=".
    EXPECT_EQ(ValueOf("Own", "directory"),
              "uri:scan/qvr@@f=" + tessaly::com::toUtf8(IdOf(newFlow)) + "@h=" + kHostId);
}

} // namespace
} // namespace ulvenic::testing
