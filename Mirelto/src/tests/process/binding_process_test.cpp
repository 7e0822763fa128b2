// CMirelto bound to copier elements of the application document in the server process: what binding reads
// from the stored description page (help page by locale, DNS servers, the FTP log-in), the copiers it cannot
// be bound to, its interfaces and its error information.
#include <gtest/gtest.h>

#include "com/guidtext.h"
#include "driver_process.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;

// Binds drivers in the server process to copier elements and checks what binding wrote into the
// document and what the driver answers through its interfaces. The tests install a document with
// copiers at reserved addresses, ask for the driver by address, and read results back with
// CopierText. Where the locale matters, Locale has to come before Install, since the server takes
// its environment when it starts. The remaining tests cover pages that cannot be parsed, and the
// driver's interfaces, parent and error text as seen from the client process.
class Binding : public testing::DriverProcess {
protected:
    // The server's locale, before it starts.
    void Locale(const char* locale) {
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "LC_ALL", locale);
        // This reaches services the bus starts later and leaves a running process as it is. The
        // builder is consumed by g_variant_new.
        GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                       g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
    }
    // The argument is any path relative to the copier element, so "@helppage" and
    // "dnsprimary/@persist" both work.
    std::string CopierText(std::string_view attribute) {
        return Text("/casperon/copierdata/copier[@ip='192.0.2.7']/" + std::string(attribute));
    }
};

// One row: the locale and stored page going in, then the help page and the log-in property's text
// expected out.
struct PageCase {
    const char* locale;
    const char* page;
    const char* helppage;
    const char* logon;
};

class BindingInLocale : public Binding, public ::testing::WithParamInterface<PageCase> {};

TEST_P(BindingInLocale, AStoredPageGivesHelpPageDnsServersAndLogon) {
    const PageCase& row = GetParam();
    // Must precede Install, or the server could start with the locale of the test's own
    // environment.
    Locale(row.locale);
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml("192.0.2.7", PageText(row.page))));
    const CComPtr<IVarnoXBCopier> driver = Copier(u"192.0.2.7");
    ASSERT_TRUE(driver);
    // The same page gives different files by locale: copier_utf8.xml yields aide_fr.html for fr_FR
    // but falls back to help_english.html for de_DE.
    EXPECT_EQ(CopierText("@helppage"), row.helppage);
    EXPECT_EQ(CopierText("properties/property[@name='non-anonymous_logon']/value"), row.logon);
    // The DNS servers do not depend on the locale, so one pair of addresses holds for each row.
    EXPECT_EQ(CopierText("dnsprimary"), "192.0.2.53");
    EXPECT_EQ(CopierText("dnssecondary"), "198.51.100.53");
    EXPECT_EQ(CopierText("dnsprimary/@persist"), "false");
    EXPECT_FALSE(CopierText("@compile_stamp").empty());
}

// HTTPHELP by country and language with halvernver above 0 (the English file when no entry matches), by the
// language alone without it.
INSTANTIATE_TEST_SUITE_P(
    Locales, BindingInLocale,
    ::testing::Values(PageCase{"fr_FR.UTF-8", "copier_utf8.xml", "aide_fr.html", "true"},
                      PageCase{"de_DE.UTF-8", "copier_utf8.xml", "help_english.html", "true"},
                      PageCase{"ja_JP.UTF-8", "copier_latin1.xml", "help_japanese.html", "true"},
                      PageCase{"sv_SE.UTF-8", "copier_latin1.xml", "help_swedish.html", "true"},
                      PageCase{"pt_BR.UTF-8", "copier_latin1.xml", "help_english.html", "true"},
                      PageCase{"ja_JP.UTF-8", "copier_anonymous.xml", "help_jp.html", "false"}));

TEST_F(Binding, WithoutAPageThatParsesThereIsNoDriver) {
    // Two ways to have no usable page: the first copier has an empty one, the second has one that
    // breaks off inside an attribute.
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml("192.0.2.7", "") + CopierXml("192.0.2.8", "<COPIER halvern=")));
    for (const char16_t* ip : {u"192.0.2.7", u"192.0.2.8"}) {
        // Declared inside the loop so that each address starts with a null pointer, which the
        // failed call must leave null.
        CComPtr<IVarnoXBCopier> driver;
        EXPECT_EQ(Driver(ip, driver), E_UNEXPECTED);
        EXPECT_FALSE(driver);
    }
    // The refused binding still leaves the log-in property in the first copier's element, as
    // false.
    EXPECT_EQ(CopierText("properties/property[@name='non-anonymous_logon']/value"), "false");
}

TEST_F(Binding, TheDriversInterfacesAndErrorInformationFromAnotherProcess) {
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml("192.0.2.7", PageText("copier_utf8.xml"))));
    const CComPtr<IVarnoXBCopier> driver = DriverProcess::Copier(u"192.0.2.7");
    ASSERT_TRUE(driver);
    // The driver lives in another process, so S_OK means both that it has the interface and that
    // the interface can be carried across.
    for (const IID* iid : {&IID_IVarnoXBCopier, &IID_IDispatch, &IID_IPersist, &IID_IVarnoXBCopierInternal,
                           &IID__IVarnoXBInternalCopierEvents, &IID_ISupportErrorInfo,
                           &IID_IConnectionPointContainer, &IID_IBusy, &IID_IVarnoXBNotify}) {
        CComPtr<IUnknown> answered;
        EXPECT_EQ(driver->QueryInterface(*iid, reinterpret_cast<void**>(&answered)), S_OK)
            << tessaly::com::formatGuid(*iid);
    }
    CComPtr<IUnknown> none;
    // The counterpart to the list above: an interface the driver does not have must be refused
    // across the process boundary too.
    EXPECT_EQ(driver->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(driver->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    // S_FALSE is a success code, so the answers are compared exactly; SUCCEEDED would not tell the
    // supported interfaces from the others.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBCopier), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBCopierInternal), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    CComPtr<IPersist> persist;
    ASSERT_EQ(driver->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Mirelto);
    CComPtr<IDispatch> parent;
    CComPtr<IVarnoCasperon> parentApplication;
    ASSERT_EQ(driver->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent->QueryInterface(IID_IVarnoCasperon, reinterpret_cast<void**>(&parentApplication)), S_OK);
    CComPtr<IBusy> busy;
    ASSERT_EQ(driver->QueryInterface(IID_IBusy, reinterpret_cast<void**>(&busy)), S_OK);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    LONG answer = -1;
    EXPECT_EQ(busy->IsBusy(&answer), S_OK);
    EXPECT_EQ(answer, 0);
    // Clears this thread's error object, so the text read after Logon cannot stem from an earlier
    // call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(driver->Logon(CComBSTR(u"admin"), CComBSTR(u"x")), E_NOTIMPL);
    const std::string reported = casperon::testing::ErrorText();
    // The text has to survive the way from the server to the client's thread, with the message,
    // the code and the source intact.
    EXPECT_NE(reported.find("Logon for this user is not supported. (0x8215060b)"), std::string::npos)
        << reported;
    EXPECT_NE(reported.find("XBSDK.Mirelto.1"), std::string::npos)
        << "the driver class is the source: " << reported;
}

} // namespace
} // namespace mirelto
