// The FTP accounts and filters of the service in the server process, reached as clients reach them (the
// service's properties, through the property store), with the stand-in FTP server object as a process of
// its own: every change reaches the server within the call, and the server's refusals fail the calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include "XBSDKInternal_proxy.h"
#include "com/remoting/activeobjects.h"
#include "com/safearray.h"
#include "saved_contents.h"
#include "server_process.h"
#include "standin_quarrine_client.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;
using testing::AskStandIn;
using testing::ErrorText;
using testing::Eventually;
using testing::ProcessGone;
using testing::StandInCalls;
using testing::StandInList;
using testing::StandInPid;

class FtpAccountsProcess : public testing::ServerProcess {
protected:
    void SetUp() override {
        ServerProcess::SetUp();
        tessaly::com::remoting::registerXBSDKInternalMarshalers();
        const auto standIn = tessaly::testing::runProcess({CASPERON_STANDIN_QUARRINE, "/RegServer"});
        ASSERT_EQ(standIn.exitCode, 0) << standIn.err;
        const auto store = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", ULVENIC_LIBRARY});
        ASSERT_EQ(store.exitCode, 0) << store.err;
        // Has the bus daemon read its configuration again after the registrations above. The reply
        // belongs to the caller and is freed; without a reply the set-up goes on.
        GVariant* reloaded = testing::CallBus("ReloadConfig", nullptr, nullptr);
        if (reloaded)
            g_variant_unref(reloaded);
        // StandInCalls and Last read this log, so calls of an earlier test must not be in it. A
        // missing file is no error.
        fs::remove(testing::StandInLogFile());
        home = fs::path(std::getenv("TESSALY_ROOT")) / "Scans";
        // Creates Scans and Docs in one step; both serve as home folders.
        fs::create_directories(home / "Docs");
        // An ASSERT inside Attach returns only from Attach, so its fatal failure is passed on
        // here.
        ASSERT_NO_FATAL_FAILURE(Attach());
    }
    void TearDown() override {
        Detach();
        // Ended here so that its lists and pending refusals do not reach the next test. The check
        // matters for kill too, where 0 or a negative pid would address whole groups of processes.
        if (const pid_t pid = StandInPid(); pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));
        }
        ServerProcess::TearDown();
    }
    void Attach() {
        ASSERT_EQ(Activate(application), S_OK);
        CComPtr<IVarnoXBServices> services;
        ASSERT_EQ(application->get_Services(&services), S_OK);
        ASSERT_EQ(services->get_Item(CComVariant(u"ftp"), &service), S_OK);
        ASSERT_EQ(service->get_Properties(&properties), S_OK);
        accounts = ObjectProperty<IVarnoXBFTPAccounts>(u"accounts");
        extensions = ObjectProperty<IVarnoXBFTPFilter>(u"typefilter");
        addresses = ObjectProperty<IVarnoXBFTPFilter>(u"ipfilter");
        // ObjectProperty reports its failures as non-fatal and returns null. This makes them fatal
        // before a test uses the pointer.
        ASSERT_TRUE(accounts && extensions && addresses);
    }
    // Can be called again after a test has already detached, as TearDown does: releasing an empty
    // pointer does nothing.
    void Detach() {
        accounts.Release();
        extensions.Release();
        addresses.Release();
        properties.Release();
        service.Release();
    }
    // The object an OBJECT property of the service holds, as the property store resolves it.
    template <class I>
    CComPtr<I> ObjectProperty(const char16_t* name) {
        CComPtr<IVarnoXBProperty> property;
        CComVariant value;
        CComPtr<I> object;
        EXPECT_EQ(properties->get_Item(CComVariant(name), &property), S_OK);
        if (property) {
            EXPECT_EQ(property->get_Value(&value), S_OK);
        }
        EXPECT_EQ(value.vt, VT_DISPATCH);
        // The query adds the reference that is returned, while value gives up its own at the end.
        // Another type of object leaves the result null.
        if (value.vt == VT_DISPATCH && value.pdispVal)
            value.pdispVal->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&object));
        return object;
    }
    CComPtr<IVarnoXBFTPAccount> Account(const char16_t* name) {
        CComPtr<IVarnoXBFTPAccount> account;
        EXPECT_EQ(accounts->get_Item(CComVariant(name), &account), S_OK);
        return account;
    }
    // The stand-in's last call of that name.
    static std::string Last(std::string_view call) {
        // No call yet gives an empty text, so a comparison fails instead of reading from an empty
        // list.
        const auto calls = StandInCalls(call);
        return calls.empty() ? std::string() : calls.back();
    }
    // The document's items of a list, as the service element holds them.
    std::vector<std::string> DocumentList(IVarnoXBFTPFilter* filter, QvrFtpFilterType type,
                                          QvrFtpSecurityMode mode) {
        CComVariant items;
        EXPECT_TRUE(SUCCEEDED(filter->GetFilters(type, mode, &items)));
        std::vector<std::string> texts;
        // With -1 the loop does not run when there is no array. The bound is inclusive: two items
        // give upper 1 and the indexes 0 and 1.
        LONG upper = -1;
        if (items.parray)
            SafeArrayGetUBound(items.parray, 1, &upper);
        for (LONG i = 0; i <= upper; ++i) {
            CComBSTR text;
            // Hands out a copy of the string, which the CComBSTR frees in each round.
            SafeArrayGetElement(items.parray, &i, &text);
            if (text)
                texts.push_back(text.utf8());
        }
        return texts;
    }

    fs::path home;
    CComPtr<IVarnoXBService> service;
    CComPtr<IVarnoXBProperties> properties;
    CComPtr<IVarnoXBFTPAccounts> accounts;
    CComPtr<IVarnoXBFTPFilter> extensions;
    CComPtr<IVarnoXBFTPFilter> addresses;
};

TEST_F(FtpAccountsProcess, EveryAccountChangeReachesTheServerWithinTheCall) {
    const std::string scans = home.string();
    // The name and password carry a blank, a percent sign, a quote and an umlaut, which must
    // arrive at the server unchanged.
    ASSERT_EQ(accounts->Add(CComBSTR(u"scan x%'y"), CComBSTR(scans), 1, CComBSTR(u"pw x%'y Büro")), S_OK);
    EXPECT_GT(StandInPid(), 0) << "the first change starts the server";
    // The record reads name, password, number of folders, then each folder as
    // name=path=permission. The home folder is the entry "/", so a new account has 1 folder.
    EXPECT_EQ(Last("AddUsers"), "AddUsers scan x%'y:pw x%'y Büro:1:/=" + scans + "=1");

    const auto account = Account(u"scan x%'y");
    // One changed field sends the whole account again, with the folder part as before.
    ASSERT_EQ(account->put_Password(CComBSTR(u"new secret")), S_OK);
    EXPECT_EQ(Last("AddUsers"), "AddUsers scan x%'y:new secret:1:/=" + scans + "=1");
    // The path is given with a trailing slash and arrives without it.
    ASSERT_EQ(account->put_HomeDir(CComBSTR((home / "Docs").string() + "/")), S_OK);
    EXPECT_EQ(Last("AddUsers"), "AddUsers scan x%'y:new secret:1:/=" + (home / "Docs").string() + "=1");
    // The second folder raises the count from 1 to 2 and follows the home folder in the record.
    ASSERT_EQ(account->AddUserDir(CComBSTR(u"More"), CComBSTR(scans), 31), S_OK);
    EXPECT_EQ(Last("AddUsers"),
              "AddUsers scan x%'y:new secret:2:/=" + (home / "Docs").string() + "=1:More=" + scans + "=31");
    // Counted, because a needless second push would have the same text and Last could not tell it
    // apart.
    const std::size_t pushed = StandInCalls("AddUsers").size();
    ASSERT_EQ(account->put_Password(CComBSTR(u"new secret")), S_OK);
    EXPECT_EQ(StandInCalls("AddUsers").size(), pushed) << "no change, nothing sent";

    ASSERT_EQ(accounts->Remove(CComVariant(u"scan x%'y")), S_OK);
    EXPECT_EQ(Last("RemoveUsers"), "RemoveUsers scan x%'y");
    CComBSTR user;
    // The object held from before the removal still answers, but with the code for an object that
    // is no longer valid.
    EXPECT_EQ(account->get_User(&user), TLB_QVR_E_INVALIDOBJ);
}

TEST_F(FtpAccountsProcess, FilterEditsReplaceTheServersListOfTheirTypeAndMode) {
    ASSERT_EQ(extensions->AddFilters(qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow, CComVariant(u"ODT")),
              S_OK);
    // The new entry is expected at the end, and the server's list must equal the document's in
    // order as well.
    const auto allowed = DocumentList(extensions, qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow);
    EXPECT_EQ(allowed.back(), "ODT");
    EXPECT_EQ(StandInList(qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow), allowed);
    // Emptying the Deny list is sent as well, so the server does not keep its former entries.
    ASSERT_EQ(extensions->RemoveAllFilters(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny), S_OK);
    EXPECT_TRUE(StandInList(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny).empty());
    EXPECT_TRUE(DocumentList(extensions, qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny).empty());

    ASSERT_EQ(addresses->AddFilters(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny, CComVariant(u"10.1.2.3")),
              S_OK);
    EXPECT_EQ(StandInList(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny),
              (std::vector<std::string>{"0.0.0.0", "10.1.2.3"}));
    ASSERT_EQ(addresses->put_FilterMode(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny), S_OK);
    EXPECT_EQ(Last("SetFilterSecurityMode"), "SetFilterSecurityMode 1 1");
    ASSERT_EQ(addresses->RemoveAllFilters(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny), S_OK);
    EXPECT_TRUE(StandInList(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny).empty());
}

TEST_F(FtpAccountsProcess, TheServersRefusalsFailTheCalls) {
    // Made before a refusal is asked for, so the account exists on both sides when the later calls
    // fail.
    ASSERT_EQ(accounts->Add(CComBSTR(u"scan"), CComBSTR(home.string()), 1, CComBSTR(u"first")), S_OK);
    const auto account = Account(u"scan");

    // A filter list the server does not take is taken out of the document again.
    const auto before = DocumentList(extensions, qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow);
    AskStandIn(100, {CComVariant(u"AddFTPFilters")});
    EXPECT_EQ(extensions->AddFilters(qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow, CComVariant(u"ODT")),
              TLB_QVR_E_FAILTOADDFILTERS);
    const std::string text = ErrorText();
    EXPECT_NE(text.find("Failed to Add filters in FTP."), std::string::npos) << text;
    EXPECT_NE(text.find("casperon.VarnoXBFTPExtFilter.1"), std::string::npos) << text;
    EXPECT_EQ(DocumentList(extensions, qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow), before);

    // A removal the server does not take keeps the account, which can still log in.
    AskStandIn(100, {CComVariant(u"RemoveUsers")});
    EXPECT_EQ(accounts->Remove(CComVariant(u"scan")), E_UNEXPECTED);
    EXPECT_NE(ErrorText().find("XBSDK.VarnoXBFTPAccounts.1"), std::string::npos);
    LONG count = 0;
    ASSERT_EQ(accounts->get_Count(&count), S_OK);
    // The added account and the one the document started with.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Last("RemoveUsers"), "RemoveUsers failed");

    // A password the server does not take fails the put and stays in the document.
    AskStandIn(100, {CComVariant(u"AddUsers")});
    // Unlike the filters, this change is not taken back: the put reports the failure, yet the new
    // password is what reads back. The message carries the server's code, E_UNEXPECTED as
    // 0x8000ffff, and names the service object as its source.
    EXPECT_EQ(account->put_Password(CComBSTR(u"second")), E_UNEXPECTED);
    const std::string refused = ErrorText();
    EXPECT_NE(refused.find("0x8000ffff"), std::string::npos) << refused;
    EXPECT_NE(refused.find("XBSDK.VarnoXBService.1"), std::string::npos) << refused;
    CComBSTR password;
    ASSERT_EQ(account->get_Password(&password), S_OK);
    EXPECT_EQ(password.utf8(), "second");
}

TEST_F(FtpAccountsProcess, AClientHoldingOnlyAFilterKeepsTheServer) {
    const pid_t server = testing::ServerPid();
    ASSERT_GT(server, 0);
    // A second reference to the same filter. After Detach and the release of application it is the
    // only one left.
    CComPtr<IVarnoXBFTPFilter> kept = addresses;
    Detach();
    application.Release();
    // Beyond the server's grace period after its other clients left.
    EXPECT_FALSE(Eventually([&] { return ProcessGone(server); }, std::chrono::seconds(8)));
    // Starts as Deny so that Allow must come from the server.
    QvrFtpSecurityMode mode = qvrFtpSecurityMode_Deny;
    EXPECT_EQ(kept->get_FilterMode(qvrFtpFilterType_ips, &mode), S_OK);
    EXPECT_EQ(mode, qvrFtpSecurityMode_Allow);
    kept.Release();
    // With the last reference gone the server exits by itself; the limit leaves room for its grace
    // period.
    EXPECT_TRUE(Eventually([&] { return ProcessGone(server); }, std::chrono::seconds(30)));
}

TEST_F(FtpAccountsProcess, ThePasswordIsSavedProtectedAndReadsBackInANewServer) {
    ASSERT_EQ(accounts->Add(CComBSTR(u"Büro"), CComBSTR(home.string()), 1, CComBSTR(u"Geheimnis-4711")),
              S_OK);
    const fs::path file = folder / "XbTool.dat";
    ASSERT_EQ(application->Save(CComVariant(tessaly::com::toUtf16(file.string()).c_str()), VARIANT_FALSE),
              S_OK);
    const std::string contents =
        testing::SavedContents(file, fs::path(std::getenv("TESSALY_ROOT")) / "contents.xml");
    // Searches for a part of the password, so a partly readable one would be found too.
    EXPECT_EQ(contents.find("Geheimnis"), std::string::npos);
    // The name is percent-encoded as UTF-8, where ü is the two bytes C3 BC, so Büro becomes
    // B%C3%BCro. Of the password only the beginning of the protected form is compared.
    EXPECT_NE(contents.find("name=\"B%C3%BCro\" password=\"tessaly-protected"), std::string::npos)
        << contents;

    // The proxies belong to the process about to end, so they are released first.
    Detach();
    application.Release();
    const pid_t server = testing::ServerPid();
    ASSERT_GT(server, 0);
    ::kill(server, SIGTERM);
    // Attaching before the old process has gone could reach it once more.
    ASSERT_TRUE(Eventually([&] { return ProcessGone(server); }));
    ASSERT_NO_FATAL_FAILURE(Attach());
    // A different pid shows that the password below was not simply still in the first server's
    // memory.
    EXPECT_NE(testing::ServerPid(), server);
    CComBSTR password;
    ASSERT_EQ(Account(u"Büro")->get_Password(&password), S_OK);
    EXPECT_EQ(password.utf8(), "Geheimnis-4711");
}

} // namespace
} // namespace casperon
