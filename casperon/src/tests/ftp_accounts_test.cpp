// The FTP account collection: the stored form of names and passwords, its members and their failures, the
// in-use test over the copiers' profiles, and the announcements that carry additions and removals to the
// service.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "document_objects_fixture.h"
#include "framework/stored_text.h"
#include "os/data_protection.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;
using testing::ChainEntry;
using testing::TakeChain;
using testing::TakeChainCodes;

// Heard() lists each announcement as text led by one of these two identifiers, so a test can tell
// an addition from a removal by the part before the first blank.
constexpr char kAdded[] = "{7DE25031-99FA-4819-B237-B41FA29643AC}";
constexpr char kRemoved[] = "{31C0DC86-02CC-40bf-8AB9-FDCFF0C372B5}";

// A copier with profiles, each of a transfer account and a transfer service.
std::string Copier(std::initializer_list<std::pair<const char*, const char*>> profiles) {
    std::string xml = "<copier><profiles>";
    for (const auto& [user, service] : profiles) {
        xml += "<profile opcode='NOOP'><properties>";
        // An empty string leaves the property out altogether, so a profile can carry just the
        // user, just the service, or both.
        if (*user)
            xml +=
                std::string("<property name='transfer_service_user'><value>") + user + "</value></property>";
        if (*service)
            xml += std::string("<property name='transfer_service'><value>") + service + "</value></property>";
        xml += "</properties></profile>";
    }
    return xml + "</profiles></copier>";
}

// Gives each test a fresh document with one account, anonymous, and a collection bound to its
// users element. Counts in the tests are therefore one higher than the number of accounts they
// add.
class FtpAccounts : public testing::DocumentObjectsTest {
protected:
    void SetUp() override {
        DocumentObjectsTest::SetUp();
        // TESSALY_ROOT must have a value here, since a path cannot be built from a null pointer.
        // The folder is really created because Add refuses a missing folder for ordinary names.
        home = fs::path(std::getenv("TESSALY_ROOT")) / "Scans";
        fs::create_directories(home);
        // The notifyafterchange attribute on the users element is the switch for announcements; a
        // later test takes it away and the service then hears nothing.
        Load("<users notifyafterchange='true'>"
             "<user name='anonymous' password='' notifyafterchange='true'><directorylist>"
             "<directory name='/srv/ftp' alias='/' allowdownload='false' allowupload='true' "
             "allowcreatedir='false' allowrename='false' allowdelete='false'/></directorylist></user>"
             "</users>",
             // One copier meets both conditions with two profiles; another service's profiles, and the two
             // conditions on two copiers, do not.
             Copier({{"inuse", ""}, {"", "ftp"}}) + Copier({{"other", "http"}}) + Copier({{"apart", ""}}) +
                 Copier({{"", "ftp"}}));
        // The document must be loaded first: creating the collection fails with E_INVALIDARG when
        // there is no users element to bind to.
        ASSERT_EQ(Create(CLSID_VarnoXBFTPAccounts, "users", accounts), S_OK);
    }
    // An empty folder here stands for the home folder, so this helper cannot pass a blank folder
    // on. The failure case for that calls the collection's Add directly.
    HRESULT Add(std::u16string_view user, const std::string& folder = {}, LONG perms = 1,
                std::u16string_view password = u"pw") {
        return accounts->Add(CComBSTR(user), CComBSTR(folder.empty() ? home.string() : folder), perms,
                             CComBSTR(password));
    }
    // Starts at -1 so that a failed call cannot be mistaken for an empty collection.
    LONG Count() {
        LONG count = -1;
        EXPECT_EQ(accounts->get_Count(&count), S_OK);
        return count;
    }
    std::string Users() { return Xml("/casperon/services/service/users"); }

    fs::path home;
    CComPtr<IVarnoXBFTPAccounts> accounts;
};

// An error entry as the collection itself reports it; the source name is part of the comparison,
// which keeps its entries apart from those of an account or the service.
ChainEntry Entry(const char* code, const std::string& text) {
    return testing::ReportEntry("XBSDK.VarnoXBFTPAccounts.1", code, text);
}

// Adds each name, looks at the raw attributes in the document, then reads the account back through
// the collection. Both directions are needed: a missing encoding and a missing decoding would
// cancel out if only the round trip were tested.
TEST_F(FtpAccounts, NamesAndPasswordsInTheirStoredFormBothWays) {
    struct Row {
        const char16_t* name;
        const char* stored;
        const char16_t* password;
    };
    // The second name is the stored form of the first. Its percent signs are encoded again,
    // x%25%27y becoming x%2525%2527y, so a name that looks encoded is still taken literally and
    // the two accounts stay distinct. In the third, ü is stored as its two UTF-8 bytes, C3 and BC.
    const Row rows[] = {
        {u"x%'y", "x%25%27y", u"x%'y"},
        {u"x%25%27y", "x%2525%2527y", u"x%25%27y"},
        {u"Büro", "B%C3%BCro", u"Kennwort für Büro"},
        {u"plain", "plain", u"p@ss w'rd"},
    };
    for (const Row& row : rows) {
        const std::string name = tessaly::com::toUtf8(row.name);
        ASSERT_EQ(Add(row.name, {}, 1, row.password), S_OK) << name;
        CComPtr<IXMLDOMNode> user;
        // The query sees the attribute exactly as stored. An apostrophe is held as %27, so the
        // stored name can stand between single quotes without ending the literal early.
        document->selectSingleNode(
            CComBSTR("/casperon/services/service/users/user[@name='" + std::string(row.stored) + "']"),
            &user);
        ASSERT_TRUE(user) << name << "\n" << Users();
        CComPtr<IXMLDOMNode> passwordNode;
        user->selectSingleNode(CComBSTR(u"@password"), &passwordNode);
        CComBSTR stored;
        passwordNode->get_text(&stored);
        // The text encoding is the outer layer and the protection the inner one, so the value has
        // to be decoded before it can be recognised as protected.
        EXPECT_TRUE(tessaly::os::isProtected(QVR::DecodeStoredText(stored.utf8()))) << stored.utf8();
        EXPECT_EQ(stored.utf8().find(tessaly::com::toUtf8(row.password)), std::string::npos);
        // Found again by the name as typed, and read back as typed.
        CComPtr<IVarnoXBFTPAccount> account;
        ASSERT_EQ(accounts->get_Item(CComVariant(row.name), &account), S_OK) << name;
        CComBSTR readName, readPassword;
        ASSERT_EQ(account->get_User(&readName), S_OK);
        ASSERT_EQ(account->get_Password(&readPassword), S_OK);
        EXPECT_EQ(readName.view(), row.name);
        EXPECT_EQ(readPassword.view(), row.password);
        // The second Add uses the default password pw, which differs from the row's, so the name
        // alone makes it a duplicate.
        EXPECT_EQ(Add(row.name), TLB_QVR_E_DUPLICATE_USER) << name;
        EXPECT_TRUE(TakeChain().empty()) << "the duplicate leaves no error information";
    }
    for (const Row& row : rows)
        EXPECT_EQ(accounts->Remove(CComVariant(row.name)), S_OK) << tessaly::com::toUtf8(row.name);
    // The four rows are gone and only the anonymous account from the set-up is left.
    EXPECT_EQ(Count(), 1);
}

// Follows one addition through the announcement, the stored element and the lookups, then covers
// names differing in case and the special rules for the anonymous account.
TEST_F(FtpAccounts, AddBuildsTheAccountAndAnnouncesItWithItsFolders) {
    // The folder is given with a trailing slash, yet both the announcement and the stored
    // directory carry it without one.
    ASSERT_EQ(Add(u"scan", home.string() + "/", 1, u"secret"), S_OK);
    EXPECT_EQ(Count(), 2);
    // After the identifier come user, password, and the alias with its folder and permissions,
    // here scan:secret:/=, the home folder and =1. The password is heard in clear, although the
    // document holds it protected.
    EXPECT_EQ(service->Heard(),
              std::vector<std::string>{std::string(kAdded) + " scan:secret:/=" + home.string() + "=1"});
    CComPtr<IXMLDOMNode> last;
    // A new account is appended after the existing ones, so it is the last child of users.
    document->selectSingleNode(CComBSTR(u"/casperon/services/service/users/*[last()]"), &last);
    CComBSTR xml;
    last->get_xml(&xml);
    // The compile_stamp attribute is cut out so that the comparison does not depend on its value.
    const std::string text = std::regex_replace(xml.utf8(), std::regex(" compile_stamp=\"[^\"]*\""), "");
    // The text is compared in two pieces, before the password and from notifyafterchange on, which
    // leaves the protected password out. Permission 1 shows up as allowupload true and the other
    // four flags false.
    EXPECT_EQ(text.substr(0, text.find(" password=")), "<user name=\"scan\"");
    EXPECT_NE(
        text.find("notifyafterchange=\"true\"><directorylist><directory name=\"" + home.string() +
                  "\" alias=\"/\" allowdownload=\"false\" allowupload=\"true\" allowcreatedir=\"false\" "
                  "allowrename=\"false\" allowdelete=\"false\"/></directorylist></user>"),
        std::string::npos)
        << text;
    // By position and by name the same element; names differing in case are other accounts.
    for (const CComVariant& index :
         {CComVariant(2), CComVariant(static_cast<SHORT>(2)), CComVariant(u"scan")}) {
        // Positions count from 1: anonymous is 1 and scan is 2. The position may come as a LONG or
        // a SHORT.
        CComPtr<IVarnoXBFTPAccount> account;
        ASSERT_EQ(accounts->get_Item(index, &account), S_OK);
        CComBSTR user, folder;
        account->get_User(&user);
        account->get_HomeDir(&folder);
        EXPECT_EQ(user.utf8(), "scan");
        EXPECT_EQ(folder.utf8(), home.string());
    }
    // SCAN is accepted although scan exists, and with permissions 0 all five flags are false.
    EXPECT_EQ(Add(u"SCAN", {}, 0), S_OK);
    EXPECT_NE(Xml("/casperon/services/service/users/user[@name='SCAN']")
                  .find("allowdownload=\"false\" allowupload=\"false\" allowcreatedir=\"false\" "
                        "allowrename=\"false\" "
                        "allowdelete=\"false\""),
              std::string::npos);

    // The anonymous account: its folder need not exist, and a password given to it is kept.
    ASSERT_EQ(accounts->Remove(CComVariant(u"anonymous")), S_OK);
    ASSERT_EQ(Add(u"anonymous", "/no/such/folder", 3, u"guest"), S_OK);
    CComPtr<IVarnoXBFTPAccount> anonymous;
    ASSERT_EQ(accounts->get_Item(CComVariant(u"anonymous"), &anonymous), S_OK);
    CComBSTR password;
    anonymous->get_Password(&password);
    EXPECT_EQ(password.utf8(), "guest");
    EXPECT_EQ(accounts->Remove(CComVariant(u"anonymous")), S_OK);
    // Only the existence of the folder is waived for anonymous; a relative path is still refused.
    EXPECT_EQ(Add(u"anonymous", "relative"), E_INVALIDARG);
}

// The enumerator yields the accounts in document order, each as an object that can be asked for
// the account interface.
TEST_F(FtpAccounts, EnumerationCountParentAndReference) {
    ASSERT_EQ(Add(u"scan"), S_OK);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(accounts->get__NewEnum(&unknown), S_OK);
    CComPtr<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    std::vector<std::string> names;
    // The variant is replaced by a fresh one after each round, which releases the account it held
    // before Next writes the following one into it.
    for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item = CComVariant()) {
        CComPtr<IVarnoXBFTPAccount> account;
        ASSERT_EQ(item.pdispVal->QueryInterface(IID_IVarnoXBFTPAccount, reinterpret_cast<void**>(&account)),
                  S_OK);
        CComBSTR user;
        account->get_User(&user);
        names.push_back(user.utf8());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"anonymous", "scan"}));
    CComPtr<IDispatch> parent;
    ASSERT_EQ(accounts->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent.p, static_cast<IDispatch*>(service));
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    ASSERT_EQ(accounts->QueryInterface(IID__IVarnoXBPropertyObjectMarker, reinterpret_cast<void**>(&marker)),
              S_OK);
    CComBSTR reference;
    ASSERT_EQ(marker->GetObjectRef(&reference), S_OK);
    // The placeholder %id% is part of the expected reference and stays in it unreplaced.
    EXPECT_EQ(reference.utf8(), "/casperon/services/service[@serviceID='ftp']/%id%");
    // Unlike the other members, which answer a null out pointer with E_POINTER and an error entry,
    // this one returns E_INVALIDARG and reports nothing.
    EXPECT_EQ(marker->GetObjectRef(nullptr), E_INVALIDARG);
    EXPECT_TRUE(TakeChain().empty());

    ASSERT_EQ(accounts->RemoveAll(), S_OK);
    // The pointers still hold the first enumerator and are released before their slots are filled
    // again, so that no reference is overwritten and lost.
    unknown.Release();
    ASSERT_EQ(accounts->get__NewEnum(&unknown), S_OK);
    items.Release();
    unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items));
    CComVariant none;
    // An empty collection still gives an enumerator, and its first Next answers S_FALSE.
    EXPECT_EQ(items->Next(1, &none, nullptr), S_FALSE);
}

using FailureCase = testing::FailureCase<IVarnoXBFTPAccounts>;

// Each case names a call, the code it returns and the error entries it leaves. The collection
// holds anonymous, scan and inuse, so position 4 is the first one past the end.
TEST_F(FtpAccounts, FailuresAnswerTheirCodesWithTextsInsertsAndChains) {
    ASSERT_EQ(Add(u"scan"), S_OK);
    ASSERT_EQ(Add(u"inuse"), S_OK);
    service->Heard();
    // Wraps get_Item and also checks the out pointer: if an account comes back, the result is
    // E_ABORT, which no case expects. The index is captured by value because the call runs later.
    const auto item = [](const CComVariant& index) {
        return [index](IVarnoXBFTPAccounts* a) {
            CComPtr<IVarnoXBFTPAccount> account;
            const HRESULT hr = a->get_Item(index, &account);
            return account ? E_ABORT : hr;
        };
    };
    // Refers to position 1, which exists, so the refusal comes from the kind of the variant and
    // not from its value. The number must live until the cases have run.
    CComVariant byReference;
    LONG value = 1;
    byReference.vt = VT_I4 | VT_BYREF;
    byReference.plVal = &value;
    const std::vector<FailureCase> cases{
        {"position 0",
         item(CComVariant(0)),
         E_FAIL,
         {Entry("0x82150435", "Item number 0 is out of range for the collection.")}},
        {"position past the count",
         item(CComVariant(4u)),
         E_FAIL,
         {Entry("0x82150435", "Item number 4 is out of range for the collection.")}},
        {"negative position",
         item(CComVariant(static_cast<SHORT>(-2))),
         E_FAIL,
         {Entry("0x82150435", "Item number -2 is out of range for the collection.")}},
        {"real index",
         item(CComVariant(1.0)),
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"index by reference",
         item(byReference),
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"empty name", item(CComVariant(u"")), E_FAIL, {Entry("0x82150434", "Item cannot be blank.")}},
        {"unknown name",
         item(CComVariant(u"nobody")),
         E_FAIL,
         {Entry("0x82150433", "Item nobody does not exist in the collection.")}},
        {"quoted name",
         item(CComVariant(u"x' or '1'='1")),
         E_FAIL,
         {Entry("0x82150433", "Item x' or '1'='1 does not exist in the collection.")}},
        {"item without out pointer",
         [](IVarnoXBFTPAccounts* a) { return a->get_Item(CComVariant(1), nullptr); },
         E_POINTER,
         {Entry("0x80004003", "Invalid pointer ")}},
        {"count without out pointer",
         [](IVarnoXBFTPAccounts* a) { return a->get_Count(nullptr); },
         E_POINTER,
         {Entry("0x80004003", "Invalid pointer ")}},
        {"enumerator without out pointer",
         [](IVarnoXBFTPAccounts* a) { return a->get__NewEnum(nullptr); },
         E_POINTER,
         {Entry("0x80004003", "Invalid pointer ")}},
        {"parent without out pointer",
         [](IVarnoXBFTPAccounts* a) { return a->get_Parent(nullptr); },
         E_POINTER,
         {Entry("0x80004003", "Invalid pointer ")}},
        {"add no user",
         [&](IVarnoXBFTPAccounts* a) {
             return a->Add(CComBSTR(u""), CComBSTR(home.string()), 1, CComBSTR(u"pw"));
         },
         TLB_QVR_E_REQUIRED_USER,
         {Entry("0x82150431", "User cannot be blank.")}},
        {"add no folder",
         [](IVarnoXBFTPAccounts* a) { return a->Add(CComBSTR(u"new"), CComBSTR(u""), 1, CComBSTR(u"pw")); },
         TLB_QVR_E_INVALID_DIR,
         {Entry("0x8215042a", "User directory %1 cannot be added. It is invalid, or does not exist.")}},
        {"add a folder too long",
         [](IVarnoXBFTPAccounts* a) {
             // The slash and 260 letters make 261 characters. The length gives the same answer as
             // a blank folder, not the E_INVALIDARG of a well-formed folder that is missing.
             return a->Add(CComBSTR(u"new"), CComBSTR("/" + std::string(260, 'a')), 1, CComBSTR(u"pw"));
         },
         TLB_QVR_E_INVALID_DIR,
         {Entry("0x8215042a", "User directory %1 cannot be added. It is invalid, or does not exist.")}},
        {"add a relative folder",
         [](IVarnoXBFTPAccounts* a) {
             return a->Add(CComBSTR(u"new"), CComBSTR(u"scans"), 1, CComBSTR(u"pw"));
         },
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"add a missing folder",
         [](IVarnoXBFTPAccounts* a) {
             // The path is absolute and short enough, so its absence from the disk is what is
             // refused. The name new does not enjoy the exemption that anonymous has.
             return a->Add(CComBSTR(u"new"), CComBSTR(u"/no/such/folder"), 1, CComBSTR(u"pw"));
         },
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"add a folder with a NUL",
         [&](IVarnoXBFTPAccounts* a) {
             // The part before the NUL is the existing home folder, so a check that stopped at the
             // NUL would accept the path. The whole string has to be judged.
             std::u16string folder = tessaly::com::toUtf16(home.string());
             // The NUL is added as a counted string, because a literal beginning with NUL would be
             // taken as empty when appended.
             folder += std::u16string(1, u'\0') + u"x";
             return a->Add(CComBSTR(u"new"), CComBSTR(folder), 1, CComBSTR(u"pw"));
         },
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"add a duplicate", [&](IVarnoXBFTPAccounts*) { return Add(u"scan"); }, TLB_QVR_E_DUPLICATE_USER, {}},
        {"remove a number",
         [](IVarnoXBFTPAccounts* a) { return a->Remove(CComVariant(1)); },
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"remove no name",
         [](IVarnoXBFTPAccounts* a) { return a->Remove(CComVariant(u"")); },
         E_FAIL,
         {Entry("0x82150434", "Item cannot be blank.")}},
        {"remove something else",
         [&](IVarnoXBFTPAccounts* a) { return a->Remove(CComVariant(static_cast<IDispatch*>(service))); },
         E_FAIL,
         {Entry("0x82150434", "Item cannot be blank.")}},
        {"remove an unknown user",
         [](IVarnoXBFTPAccounts* a) { return a->Remove(CComVariant(u"nobody")); },
         E_FAIL,
         {Entry("0x82150432", "User nobody does not exist.")}},
        {"remove a quoted name",
         [](IVarnoXBFTPAccounts* a) { return a->Remove(CComVariant(u"x\" or \"1\"=\"1")); },
         E_FAIL,
         {Entry("0x82150432", "User x\" or \"1\"=\"1 does not exist.")}},
        {"remove an account in use",
         [](IVarnoXBFTPAccounts* a) { return a->Remove(CComVariant(u"inuse")); },
         E_FAIL,
         {Entry("0x82150436", "User account inuse cannot be removed. It is used by a profile.")}},
    };
    ExpectFailures<IVarnoXBFTPAccounts>(accounts, cases);
}

// In the loaded document inuse and the ftp service stand in two profiles of one copier, which is
// enough to block removal. The name other appears with http, apart is on a different copier from
// ftp, and free appears nowhere.
TEST_F(FtpAccounts, TheInUseTestReadsBothConditionsOnOneCopierOfThisService) {
    for (const char16_t* name : {u"inuse", u"other", u"apart", u"free"})
        ASSERT_EQ(Add(name), S_OK);
    service->Heard();
    EXPECT_EQ(accounts->Remove(CComVariant(u"inuse")), E_FAIL);
    // Takes away the entries of the refused removal so that they do not linger into the later
    // calls.
    TakeChain();
    EXPECT_EQ(accounts->Remove(CComVariant(u"other")), S_OK) << "another service's profiles";
    EXPECT_EQ(accounts->Remove(CComVariant(u"apart")), S_OK) << "the conditions on two copiers";
    // Two removals were made and two were announced; the refused one reached no announcement.
    EXPECT_EQ(service->Heard().size(), 2u);
    // RemoveAll passes over an account in use and still answers S_OK, so success does not mean
    // that the collection is empty.
    ASSERT_EQ(accounts->RemoveAll(), S_OK);
    EXPECT_EQ(Count(), 1);
    CComPtr<IVarnoXBFTPAccount> left;
    ASSERT_EQ(accounts->get_Item(CComVariant(1), &left), S_OK);
    CComBSTR user;
    left->get_User(&user);
    EXPECT_EQ(user.utf8(), "inuse");
    const auto heard = service->Heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].substr(0, heard[0].find(' ')), kRemoved);
    // The ten characters after the blank are the name and its colon. The accounts are announced in
    // document order, anonymous before free, and inuse is not announced.
    EXPECT_EQ(heard[0].substr(heard[0].find(' ') + 1, 10), "anonymous:");
    EXPECT_EQ(heard[1].substr(heard[1].find(' ') + 1, 5), "free:");
}

// Remove also takes an account object in place of a name. The object outlives its element, and its
// members then answer that it is invalid.
TEST_F(FtpAccounts, RemoveGivenAnAccountObjectRemovesThatAccountWhichThenIsInvalid) {
    ASSERT_EQ(Add(u"scan", {}, 1, u"secret"), S_OK);
    CComPtr<IVarnoXBFTPAccount> account;
    ASSERT_EQ(accounts->get_Item(CComVariant(u"scan"), &account), S_OK);
    service->Heard();
    ASSERT_EQ(accounts->Remove(CComVariant(static_cast<IDispatch*>(account.p))), S_OK);
    // Announced while the element still stood, so the service could read the account.
    EXPECT_EQ(service->Heard(),
              std::vector<std::string>{std::string(kRemoved) + " scan:secret:/=" + home.string() + "=1"});
    EXPECT_EQ(Count(), 1);
    CComBSTR user;
    EXPECT_EQ(account->get_User(&user), TLB_QVR_E_INVALIDOBJ);
    // Given again, the account cannot tell its name: the collection's report follows the account's.
    EXPECT_EQ(accounts->Remove(CComVariant(static_cast<IDispatch*>(account.p))), E_FAIL);
    // Two entries with the same code are expected, the account's own first and the collection's
    // after it, though the call itself returns E_FAIL.
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x82151102", "0x82151102"}));
}

// Sets the service's answer and checks what remains after each call. A refused removal changes
// nothing, while a refused addition fails but leaves the new account in place.
TEST_F(FtpAccounts, ARefusedAnnouncementFailsTheCallAndNoRemovedAccountRemainsUnannounced) {
    ASSERT_EQ(Add(u"scan"), S_OK);
    ASSERT_EQ(Add(u"second"), S_OK);
    service->Heard();
    service->answer = TLB_QVR_E_FTPFAILEDTOSETUSERS;
    // The service's own code must come first in the chain, followed by the collection's
    // E_UNEXPECTED. Exactly one announcement may be heard, so RemoveAll has to stop at the first
    // refusal instead of trying all three accounts.
    const auto refused = [&](HRESULT hr, const char* what) {
        EXPECT_EQ(hr, E_UNEXPECTED) << what;
        const auto chain = TakeChain();
        ASSERT_EQ(chain.size(), 2u) << what;
        EXPECT_EQ(chain[0].code, "0x8215041c") << what;
        EXPECT_EQ(chain[1], Entry("0x8000ffff", "Catastrophic failure ")) << what;
        EXPECT_EQ(service->Heard().size(), 1u) << what;
    };
    // The service did not take the removal on: the account stays.
    refused(accounts->Remove(CComVariant(u"scan")), "remove");
    EXPECT_EQ(Count(), 3);
    refused(accounts->RemoveAll(), "remove all");
    EXPECT_EQ(Count(), 3);
    // An addition keeps its element.
    refused(Add(u"third"), "add");
    // The three accounts and third make 4. A caller who sees Add fail here must not conclude that
    // nothing was added.
    EXPECT_EQ(Count(), 4);
    // S_FALSE is a success code in COM, yet it counts as a refusal here. The chain then holds only
    // the collection's entry, without one from the service.
    service->answer = S_FALSE;
    EXPECT_EQ(accounts->Remove(CComVariant(u"scan")), E_UNEXPECTED);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x8000ffff"});
    EXPECT_EQ(Count(), 4);

    // Without the switch nothing is announced and the removal is made.
    service->answer = S_OK;
    CComPtr<IXMLDOMNode> users;
    document->selectSingleNode(CComBSTR(u"/casperon/services/service/users"), &users);
    // The account scan still has its own notifyafterchange attribute, so it is the one on the
    // users element that decides.
    CComQIPtr<IXMLDOMElement>(users)->removeAttribute(CComBSTR(u"notifyafterchange"));
    // Drops the announcement heard during the S_FALSE attempt, so that the check for silence below
    // covers only the next removal.
    service->Heard();
    EXPECT_EQ(accounts->Remove(CComVariant(u"scan")), S_OK);
    EXPECT_TRUE(service->Heard().empty());
    EXPECT_EQ(Count(), 3);
}

// An announcement needs a newly created account object. With that class revoked, changes fail
// before the service hears anything.
TEST_F(FtpAccounts, WithoutAnAccountObjectForTheAnnouncementNothingIsAnnouncedAndTheCallFails) {
    ASSERT_EQ(Add(u"scan"), S_OK);
    // This object must be fetched before the class is revoked, since get_Item has to create it.
    CComPtr<IVarnoXBFTPAccount> account;
    ASSERT_EQ(accounts->get_Item(CComVariant(u"scan"), &account), S_OK);
    service->Heard();
    RevokeClass(CLSID_VarnoXBFTPAccount);
    EXPECT_EQ(account->put_Password(CComBSTR(u"other")), E_FAIL);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x80004005"});
    EXPECT_EQ(Add(u"second"), E_FAIL);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x80004005"});
    // Remove turns the failure into E_UNEXPECTED, whereas Add and RemoveAll return E_FAIL; callers
    // see different codes for the same cause.
    EXPECT_EQ(accounts->Remove(CComVariant(u"scan")), E_UNEXPECTED);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x8000ffff"});
    EXPECT_EQ(accounts->RemoveAll(), E_FAIL);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x80004005"});
    EXPECT_TRUE(service->Heard().empty());
    // The accounts are anonymous, scan and second: the failed Add kept its element, and neither
    // removal took one away.
    EXPECT_EQ(Count(), 3) << "no account goes unannounced";
}

// Detaches the users element while the collection still refers to it, then tries the members one
// after another.
TEST_F(FtpAccounts, ACollectionWithoutItsElementIsInvalid) {
    CComPtr<IXMLDOMNode> users, service_, removed;
    document->selectSingleNode(CComBSTR(u"/casperon/services/service/users"), &users);
    users->get_parentNode(&service_);
    ASSERT_EQ(service_->removeChild(users, &removed), S_OK);
    CComPtr<IVarnoXBFTPAccount> account;
    LONG count = 0;
    CComPtr<IUnknown> enumerator;
    CComPtr<IDispatch> parent;
    CComBSTR reference;
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    accounts->QueryInterface(IID__IVarnoXBPropertyObjectMarker, reinterpret_cast<void**>(&marker));
    // The arguments are ones that would otherwise be accepted, so the missing element is the only
    // reason for the failures.
    const std::vector<std::function<HRESULT()>> calls{
        [&] { return accounts->get_Item(CComVariant(1), &account); },
        [&] { return accounts->get__NewEnum(&enumerator); },
        [&] { return Add(u"scan"); },
        [&] { return accounts->Remove(CComVariant(u"anonymous")); },
        [&] { return accounts->RemoveAll(); },
        [&] { return accounts->get_Count(&count); },
        [&] { return accounts->get_Parent(&parent); },
        [&] { return marker->GetObjectRef(&reference); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), TLB_QVR_E_INVALIDOBJ);
        // Taking the chain after each call empties it, which lets the next call be checked for
        // exactly one entry of its own.
        EXPECT_EQ(TakeChain(), std::vector<ChainEntry>{Entry("0x82151102", "Object is invalid.")});
    }
    // A collection cannot be made on a missing element.
    CComPtr<IVarnoXBFTPAccounts> none;
    EXPECT_EQ(Create(CLSID_VarnoXBFTPAccounts, "users", none), E_INVALIDARG);
}

} // namespace
} // namespace casperon
