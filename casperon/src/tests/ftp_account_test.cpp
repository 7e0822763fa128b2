// The FTP account: its members, their failures with codes, texts, inserts and chains, and the announcements
// that carry each change to the service.
#include <gtest/gtest.h>

#include <filesystem>

#include "document_objects_fixture.h"
#include "framework/stored_text.h"
#include "os/data_protection.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;
using testing::ChainEntry;
using testing::TakeChain;
using testing::TakeChainCodes;

// This id comes with every announced change of the account, a password change included.
constexpr char kChanged[] = "{C9EB03A3-4AB1-43bb-AAC9-2C53A9BB858F}";
// A password change is announced a second time under this id, after the general one.
constexpr char kPassword[] = "{2A441005-CBA2-49b4-81B6-C6163BD78FBC}";

class FtpAccount : public testing::DocumentObjectsTest {
protected:
    void SetUp() override {
        DocumentObjectsTest::SetUp();
        // The path is built straight from the environment variable, so TESSALY_ROOT must be set by
        // now. The folders are really created, because the account refuses a home or added
        // directory that does not exist.
        root = fs::path(std::getenv("TESSALY_ROOT")) / "Scans";
        fs::create_directories(root / "Sub");
        // Both accounts start with an empty password and notifyafterchange on. The permission
        // number adds upload 1, download 2, create directory 4, delete 8 and rename 16, so the
        // home directory of scan reads as 3 (1 + 2) and that of anonymous as 1.
        Load("<users notifyafterchange='true'>"
             "<user name='anonymous' password='' notifyafterchange='true'><directorylist>"
             "<directory name='/srv/ftp' alias='/' allowdownload='false' allowupload='true' "
             "allowcreatedir='false' allowrename='false' allowdelete='false'/></directorylist></user>"
             "<user name='scan' password='' notifyafterchange='true'><directorylist>"
             "<directory name='" +
             root.string() +
             "' alias='/' allowdownload='true' allowupload='true' "
             "allowcreatedir='false' allowrename='false' allowdelete='false'/></directorylist></user>"
             "</users>");
        ASSERT_EQ(Create(CLSID_VarnoXBFTPAccounts, "users", accounts), S_OK);
        account = Item(u"scan");
        // Drops whatever was announced during the set-up, so that a test hears its own changes
        // alone.
        service->Heard();
    }
    // A failed lookup is reported but does not end the test here, since the function returns a
    // value; the caller then gets a null pointer.
    CComPtr<IVarnoXBFTPAccount> Item(const char16_t* name) {
        CComPtr<IVarnoXBFTPAccount> found;
        EXPECT_EQ(accounts->get_Item(CComVariant(name), &found), S_OK) << tessaly::com::toUtf8(name);
        return found;
    }
    // Gives the text of the selected node, not its markup as Xml does. A missing attribute and an
    // empty one both come back as an empty string.
    std::string Attribute(std::string_view xpath) {
        CComPtr<IXMLDOMNode> node;
        document->selectSingleNode(CComBSTR(xpath), &node);
        CComBSTR text;
        if (node)
            node->get_text(&text);
        return text.utf8();
    }
    // The path of the scan element, to which the tests append the rest of an XPath. It stops
    // matching once the account is removed from the document.
    std::string User() const { return "/casperon/services/service/users/user[@name='scan']"; }

    fs::path root;
    CComPtr<IVarnoXBFTPAccounts> accounts;
    CComPtr<IVarnoXBFTPAccount> account;
};

// Follows one password through storage. It is protected and then encoded as stored text, so the
// attribute shows neither form of the clear text, while get_Password undoes both steps and the
// service hears the clear text.
TEST_F(FtpAccount, ThePasswordIsStoredProtectedComparedDecodedAndReadBack) {
    const std::string before = Attribute(User() + "/@password");
    EXPECT_EQ(account->put_Password(CComBSTR(u"")), S_OK);
    EXPECT_TRUE(service->Heard().empty()) << "the same password again is no change";
    EXPECT_EQ(Attribute(User() + "/@password"), before);

    ASSERT_EQ(account->put_Password(CComBSTR(u"x%'y Büro")), S_OK);
    const std::string stored = Attribute(User() + "/@password");
    EXPECT_EQ(stored.find("Büro"), std::string::npos) << stored;
    // The clear text in no form; the protected bytes are random, so short pieces of it may appear by chance.
    EXPECT_EQ(stored.find(QVR::EncodeStoredText("x%'y Büro")), std::string::npos) << stored;
    // The order of the layers matters: the stored text has to be decoded first, and what comes out
    // is the protected form rather than the password.
    EXPECT_TRUE(tessaly::os::isProtected(QVR::DecodeStoredText(stored))) << stored;
    EXPECT_EQ(stored.find('\''), std::string::npos);
    CComBSTR password;
    ASSERT_EQ(account->get_Password(&password), S_OK);
    EXPECT_EQ(password.utf8(), "x%'y Büro");
    const std::string pushed = std::string(" scan:x%'y Büro:/=") + root.string() + "=3";
    // One call gives two announcements, the general one first. Both already carry the new
    // password, so the document is changed before the service is told.
    EXPECT_EQ(service->Heard(), (std::vector<std::string>{kChanged + pushed, kPassword + pushed}));

    // Each protection differs, so the same password is recognised decoded.
    EXPECT_EQ(account->put_Password(CComBSTR(u"x%'y Büro")), S_OK);
    EXPECT_TRUE(service->Heard().empty());
    // The attribute is unchanged to the byte: an equal password is not protected anew, which would
    // have produced a different text.
    EXPECT_EQ(Attribute(User() + "/@password"), stored);

    // The anonymous account keeps a password given to it.
    const auto anonymous = Item(u"anonymous");
    ASSERT_EQ(anonymous->put_Password(CComBSTR(u"guest")), S_OK);
    // The getter hands out a new string that the caller owns, so the one still held is freed
    // before its place is reused.
    password.Empty();
    ASSERT_EQ(anonymous->get_Password(&password), S_OK);
    EXPECT_EQ(password.utf8(), "guest");
    EXPECT_EQ(service->Heard().size(), 2u);
}

// One trailing slash is cut from a folder before it is compared and stored, and the case of its
// letters is kept. The root folder / is the exception, as cutting its slash would leave nothing.
TEST_F(FtpAccount, FoldersAreKeptAsGivenWithoutOneTrailingSlash) {
    const fs::path mixed = root / "MiXed Case";
    fs::create_directories(mixed);
    ASSERT_EQ(account->put_HomeDir(CComBSTR(mixed.string() + "/")), S_OK);
    CComBSTR home;
    ASSERT_EQ(account->get_HomeDir(&home), S_OK);
    EXPECT_EQ(home.utf8(), mixed.string());
    // A changed folder gives the general announcement alone. The password is still empty, which is
    // why two colons follow scan.
    EXPECT_EQ(service->Heard(),
              (std::vector<std::string>{std::string(kChanged) + " scan::/=" + mixed.string() + "=3"}));
    // The earlier call ended in a slash and this one does not, yet both mean the stored folder, so
    // nothing is written or announced.
    ASSERT_EQ(account->put_HomeDir(CComBSTR(mixed.string())), S_OK);
    EXPECT_TRUE(service->Heard().empty()) << "the folder already stored is no change";
    ASSERT_EQ(account->put_HomeDir(CComBSTR(u"/")), S_OK);
    home.Empty();
    ASSERT_EQ(account->get_HomeDir(&home), S_OK);
    EXPECT_EQ(home.utf8(), "/");

    // Permissions of 0 do not leave the directory without rights: upload is switched on, so the
    // element says allowupload="true" and the number reads back as 1.
    ASSERT_EQ(account->AddUserDir(CComBSTR(u"Docs"), CComBSTR(mixed.string() + "/"), 0), S_OK);
    EXPECT_EQ(Xml(User() + "/directorylist/directory[@alias='Docs']"),
              "<directory name=\"" + mixed.string() +
                  "\" alias=\"Docs\" allowdownload=\"false\" allowupload=\"true\" allowcreatedir=\"false\" "
                  "allowrename=\"false\" allowdelete=\"false\"/>");
    LONG perms = -1;
    ASSERT_EQ(account->GetUserDirPermissions(CComBSTR(u"Docs"), &perms), S_OK);
    EXPECT_EQ(perms, 1);
    // Aliases differ in case; one folder may stand under several.
    EXPECT_EQ(account->AddUserDir(CComBSTR(u"docs"), CComBSTR(mixed.string()), 31), S_OK);
    // 31 is 1 + 2 + 4 + 8 + 16, all five permissions, so it comes back whole. That docs answers 31
    // and not the 1 of Docs shows that the lookup respects case.
    ASSERT_EQ(account->GetUserDirPermissions(CComBSTR(u"docs"), &perms), S_OK);
    EXPECT_EQ(perms, 31);
}

TEST_F(FtpAccount, PermissionsAreWrittenInTheirOrderAndOnlyWhenTheyChange) {
    // The home directory already has 3, so this call is no change and the service hears nothing.
    ASSERT_EQ(account->SetUserDirPermissions(CComBSTR(u"/"), 3), S_OK);
    EXPECT_TRUE(service->Heard().empty());
    // Sets delete (8) and rename (16) plus 64, which has no attribute of its own. The sum is 88,
    // but the document can hold just 8 + 16, so 24 is read back. Upload and download, set before,
    // are cleared, as the call replaces the permissions instead of adding to them.
    ASSERT_EQ(account->SetUserDirPermissions(CComBSTR(u"/"), 8 | 16 | 64), S_OK);
    EXPECT_EQ(service->Heard().size(), 1u);
    EXPECT_EQ(Xml(User() + "/directorylist/directory"),
              "<directory name=\"" + root.string() +
                  "\" alias=\"/\" allowdownload=\"false\" allowupload=\"false\" allowcreatedir=\"false\" "
                  "allowrename=\"true\" allowdelete=\"true\"/>");
    LONG perms = 0;
    ASSERT_EQ(account->GetUserDirPermissions(CComBSTR(u"/"), &perms), S_OK);
    EXPECT_EQ(perms, 24);
    // 24 against 88 as whole numbers: a change, though the stored bits stay.
    ASSERT_EQ(account->SetUserDirPermissions(CComBSTR(u"/"), 24), S_OK);
    // The stored attributes give 24 and the call asked for 24, so there is nothing to announce.
    EXPECT_TRUE(service->Heard().empty());
}

// The three arrays run in parallel: index i of each describes the same directory. The list and the
// changes to it look at the direct children of directorylist, while the two permission calls also
// reach directories nested deeper.
TEST_F(FtpAccount, TheDirectoryListAndNestedDirectories) {
    ASSERT_EQ(account->AddUserDir(CComBSTR(u"Sub"), CComBSTR((root / "Sub").string()), 5), S_OK);
    CComVariant folders, perms, aliases;
    ASSERT_EQ(account->GetUserDirList(&folders, &perms, &aliases), S_OK);
    ASSERT_EQ(aliases.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(folders.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(perms.vt, VT_ARRAY | VT_I4);
    std::vector<std::string> listed;
    for (LONG i = 0; i < 2; ++i) {
        CComBSTR alias, folder;
        LONG perm = 0;
        ASSERT_EQ(SafeArrayGetElement(aliases.parray, &i, &alias), S_OK);
        ASSERT_EQ(SafeArrayGetElement(folders.parray, &i, &folder), S_OK);
        ASSERT_EQ(SafeArrayGetElement(perms.parray, &i, &perm), S_OK);
        listed.push_back(alias.utf8() + "=" + folder.utf8() + "=" + std::to_string(perm));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"/=" + root.string() + "=3",
                                                "Sub=" + (root / "Sub").string() + "=5"}));
    // The upper bound is the last index, not the count, so 1 means the two directories / and Sub.
    LONG upper = 0;
    SafeArrayGetUBound(aliases.parray, 1, &upper);
    EXPECT_EQ(upper, 1);
    // Only the aliases are asked for.
    CComVariant only;
    // The arrays for folders and permissions may be left out by passing null. The alias array may
    // not, as the failure cases below show.
    ASSERT_EQ(account->GetUserDirList(nullptr, nullptr, &only), S_OK);
    EXPECT_EQ(only.vt, VT_ARRAY | VT_BSTR);

    // A directory deeper below directorylist: found by the permissions, not by the list's own members.
    CComPtr<IXMLDOMNode> list, nested, appended;
    // Despite its name, list holds the Sub directory element here, so the element appended to it
    // lies one level below the list's own members.
    document->selectSingleNode(CComBSTR(User() + "/directorylist/directory[@alias='Sub']"), &list);
    ASSERT_TRUE(list);
    CComPtr<IXMLDOMElement> deep;
    document->createElement(CComBSTR(u"directory"), &deep);
    deep->setAttribute(CComBSTR(u"name"), CComVariant(u"/tmp"));
    deep->setAttribute(CComBSTR(u"alias"), CComVariant(u"Deep"));
    deep->setAttribute(CComBSTR(u"allowdelete"), CComVariant(u"true"));
    ASSERT_EQ(list->appendChild(deep, &appended), S_OK);
    LONG perm = 0;
    // Of the five permissions just allowdelete is set on the new element, and the absent
    // attributes count as off, which gives 8.
    EXPECT_EQ(account->GetUserDirPermissions(CComBSTR(u"Deep"), &perm), S_OK);
    EXPECT_EQ(perm, 8);
    EXPECT_EQ(account->SetUserDirPermissions(CComBSTR(u"Deep"), 1), S_OK);
    EXPECT_EQ(account->RemoveUserDir(CComBSTR(u"Deep")), TLB_QVR_E_NOTFOUND_DIR);
    // The nested Deep does not count as a duplicate, because the check for one looks at the list's
    // own members. The new directory becomes such a member itself.
    EXPECT_EQ(account->AddUserDir(CComBSTR(u"Deep"), CComBSTR(root.string()), 1), S_OK);
    CComVariant again;
    ASSERT_EQ(account->GetUserDirList(nullptr, nullptr, &again), S_OK);
    SafeArrayGetUBound(again.parray, 1, &upper);
    // The last index 2 stands for /, Sub and the added Deep. The nested Deep is not listed;
    // otherwise it would be 3.
    EXPECT_EQ(upper, 2);

    ASSERT_EQ(account->RemoveUserDir(CComBSTR(u"Sub")), S_OK);
    EXPECT_EQ(Xml(User() + "/directorylist/directory[@alias='Sub']"), "");
}

// Every failure: the code answered and the chain the caller reads.
using FailureCase = testing::FailureCase<IVarnoXBFTPAccount>;

// ReportEntry appends a blank and the code in brackets to the text. A text that already ends in a
// blank therefore gives two: "Invalid pointer " becomes "Invalid pointer  (0x80004003)".
ChainEntry Entry(const char* code, const std::string& text) {
    return testing::ReportEntry("XBSDK.VarnoXBFTPAccount.1", code, text);
}

// The code a call answers and the code in its chain are checked apart, because they can differ: a
// bad home folder answers E_INVALIDARG, while the report carries 0x8215042c with the folder in its
// text.
TEST_F(FtpAccount, FailuresAnswerTheirCodesWithTextsInsertsAndChains) {
    const std::string missing = root.string() + "/none";
    // A path of 260 characters, the slash and 259 letters. It is reported in the same words as a
    // missing folder, with the whole path inserted.
    const std::string longName = "/" + std::string(259, 'a');
    // The cases run one after another on the same account without a reset. That works because
    // ExpectFailures also demands that a failed call leaves the document as it was and announces
    // nothing.
    const std::vector<FailureCase> cases{
        {"user without out pointer",
         [](IVarnoXBFTPAccount* a) { return a->get_User(nullptr); },
         E_POINTER,
         {Entry("0x80004003", "Invalid pointer ")}},
        {"home folder empty",
         [](IVarnoXBFTPAccount* a) { return a->put_HomeDir(CComBSTR(u"")); },
         E_INVALIDARG,
         {Entry("0x8215042c", "User directory  does not exist for this user.")}},
        {"home folder relative",
         [](IVarnoXBFTPAccount* a) { return a->put_HomeDir(CComBSTR(u"scans")); },
         E_INVALIDARG,
         {Entry("0x8215042c", "User directory scans does not exist for this user.")}},
        {"home folder missing",
         [&](IVarnoXBFTPAccount* a) { return a->put_HomeDir(CComBSTR(missing)); },
         E_INVALIDARG,
         {Entry("0x8215042c", "User directory " + missing + " does not exist for this user.")}},
        {"home folder too long",
         [&](IVarnoXBFTPAccount* a) { return a->put_HomeDir(CComBSTR(longName)); },
         E_INVALIDARG,
         {Entry("0x8215042c", "User directory " + longName + " does not exist for this user.")}},
        {"permissions of no alias",
         [](IVarnoXBFTPAccount* a) {
             LONG perms = 0;
             // A null alias counts as a blank one and is reported as such, not as an invalid
             // pointer; that report is kept for a missing out pointer.
             return a->GetUserDirPermissions(nullptr, &perms);
         },
         TLB_QVR_E_REQUIRED_DIR,
         {Entry("0x8215042d", "User directory cannot be blank.")}},
        {"permissions without out pointer",
         [](IVarnoXBFTPAccount* a) { return a->GetUserDirPermissions(CComBSTR(u"/"), nullptr); },
         E_POINTER,
         {Entry("0x80004003", "Invalid pointer ")}},
        {"permissions of an unknown alias",
         [](IVarnoXBFTPAccount* a) {
             LONG perms = 0;
             return a->GetUserDirPermissions(CComBSTR(u"Nope"), &perms);
         },
         TLB_QVR_E_NOTFOUND_DIR,
         {Entry("0x8215042c", "User directory Nope does not exist for this user.")}},
        {"set permissions of an unknown alias",
         [](IVarnoXBFTPAccount* a) { return a->SetUserDirPermissions(CComBSTR(u"Nope"), 1); },
         TLB_QVR_E_NOTFOUND_DIR,
         {Entry("0x8215042c", "User directory Nope does not exist for this user.")}},
        {"remove no alias",
         [](IVarnoXBFTPAccount* a) { return a->RemoveUserDir(CComBSTR(u"")); },
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"remove the home",
         [](IVarnoXBFTPAccount* a) { return a->RemoveUserDir(CComBSTR(u"/")); },
         TLB_QVR_E_REQUIRED_DIR,
         {Entry("0x8215042d", "User directory cannot be blank.")}},
        {"remove an unknown alias",
         [](IVarnoXBFTPAccount* a) { return a->RemoveUserDir(CComBSTR(u"Nope")); },
         TLB_QVR_E_NOTFOUND_DIR,
         {Entry("0x8215042c", "User directory Nope does not exist for this user.")}},
        {"add the home",
         [&](IVarnoXBFTPAccount* a) { return a->AddUserDir(CComBSTR(u"/"), CComBSTR(root.string()), 1); },
         TLB_QVR_E_INVALID_DIR,
         {Entry("0x8215042a", "User directory / cannot be added. It is invalid, or does not exist.")}},
        {"add a relative folder",
         [](IVarnoXBFTPAccount* a) { return a->AddUserDir(CComBSTR(u"Docs"), CComBSTR(u"docs"), 1); },
         TLB_QVR_E_INVALID_DIR,
         {Entry("0x8215042a", "User directory Docs cannot be added. It is invalid, or does not exist.")}},
        {"add a missing folder",
         [&](IVarnoXBFTPAccount* a) { return a->AddUserDir(CComBSTR(u"Docs"), CComBSTR(missing), 1); },
         TLB_QVR_E_INVALID_DIR,
         {Entry("0x8215042a", "User directory Docs cannot be added. It is invalid, or does not exist.")}},
        {"add without alias",
         [&](IVarnoXBFTPAccount* a) { return a->AddUserDir(CComBSTR(u""), CComBSTR(root.string()), 1); },
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"add an alias too long",
         [&](IVarnoXBFTPAccount* a) {
             return a->AddUserDir(CComBSTR(std::string(261, 'a')), CComBSTR(root.string()), 1);
         },
         E_INVALIDARG,
         {Entry("0x80070057", "The parameter is incorrect. ")}},
        {"list without alias array",
         [](IVarnoXBFTPAccount* a) {
             CComVariant folders, perms;
             return a->GetUserDirList(&folders, &perms, nullptr);
         },
         E_POINTER,
         {Entry("0x80004003", "Invalid pointer ")}},
    };
    ExpectFailures<IVarnoXBFTPAccount>(account, cases);
    // The duplicate needs a first call that succeeds and changes the document, which the table of
    // failures does not allow, so it is checked on its own.
    ASSERT_EQ(account->AddUserDir(CComBSTR(u"Docs"), CComBSTR(root.string()), 1), S_OK);
    service->Heard();
    EXPECT_EQ(account->AddUserDir(CComBSTR(u"Docs"), CComBSTR(root.string()), 1), TLB_QVR_E_DUPLICATE_DIR);
    EXPECT_EQ(TakeChain(), std::vector<ChainEntry>{
                               Entry("0x8215042b", "User directory Docs already exists for this user.")});
}

// Damages the document behind the account's back, in two steps that build on each other, to show
// which calls notice and with which code.
TEST_F(FtpAccount, BrokenElementsAnswerUnexpected) {
    // A directory without alias, and an account whose home directory has gone.
    CComPtr<IXMLDOMNode> list, appended;
    document->selectSingleNode(CComBSTR(User() + "/directorylist"), &list);
    CComPtr<IXMLDOMElement> bare;
    document->createElement(CComBSTR(u"directory"), &bare);
    ASSERT_EQ(list->appendChild(bare, &appended), S_OK);
    // The new alias is fine by itself; the call fails because a directory already in the list has
    // no alias to compare it with.
    EXPECT_EQ(account->AddUserDir(CComBSTR(u"Docs"), CComBSTR(root.string()), 1), E_UNEXPECTED);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x8000ffff"});
    CComVariant folders, perms, aliases;
    // The same damaged element makes the list answer a different code from AddUserDir: the one for
    // a blank directory.
    EXPECT_EQ(account->GetUserDirList(&folders, &perms, &aliases), TLB_QVR_E_REQUIRED_DIR);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x8215042d"});

    CComPtr<IXMLDOMNode> home, removed;
    document->selectSingleNode(CComBSTR(User() + "/directorylist/directory[@alias='/']"), &home);
    ASSERT_EQ(list->removeChild(home, &removed), S_OK);
    // The folder exists, so the failure comes from the missing home element: put_HomeDir changes
    // that element and does not create one.
    EXPECT_EQ(account->put_HomeDir(CComBSTR(root.string())), E_UNEXPECTED);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x8000ffff"});
    CComBSTR folder(u"unchanged");
    // Reading is milder than writing. Without a home element the call succeeds and sets the out
    // value to null, and the starting text proves that it was written.
    EXPECT_EQ(account->get_HomeDir(&folder), S_OK);
    EXPECT_FALSE(folder);
}

TEST_F(FtpAccount, AFailedAnnouncementFailsTheCallAfterTheServicesReportAndTheChangeStays) {
    service->answer = TLB_QVR_E_FTPFAILEDTOSETUSERS;
    EXPECT_EQ(account->put_Password(CComBSTR(u"secret")), E_UNEXPECTED);
    const auto chain = TakeChain();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].code, "0x8215041c");
    // The fixture registers no ProgID for the service class, so its report names the source by the
    // class id in braces, unlike the account's reports.
    EXPECT_EQ(chain[0].source, "{B35E79E5-0BD6-4C75-AA64-309CFFB59070}");
    // The account adds its own entry after the service's and answers E_UNEXPECTED; the service's
    // code reaches the caller through the chain alone.
    EXPECT_EQ(chain[1], Entry("0x8000ffff", "Catastrophic failure "));
    EXPECT_EQ(service->Heard().size(), 1u) << "the password change is not announced after the failure";
    // The new password was stored before the announcement and is not taken back when the service
    // refuses.
    CComBSTR password;
    ASSERT_EQ(account->get_Password(&password), S_OK);
    EXPECT_EQ(password.utf8(), "secret");

    // Refused without a word: the account's own report alone.
    service->answer = S_FALSE;
    EXPECT_EQ(account->SetUserDirPermissions(CComBSTR(u"/"), 1), E_UNEXPECTED);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x8000ffff"});
    LONG perms = 0;
    ASSERT_EQ(account->GetUserDirPermissions(CComBSTR(u"/"), &perms), S_OK);
    EXPECT_EQ(perms, 1);
}

TEST_F(FtpAccount, WithoutTheSwitchChangesAreNotAnnounced) {
    CComPtr<IXMLDOMElement> user;
    CComPtr<IXMLDOMNode> node;
    document->selectSingleNode(CComBSTR(User()), &node);
    node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&user));
    // The permissions go from 3 to 15, then to 7, then back to 15. Each call is thus a real
    // change, and the silence can come only from the switch, which is absent, false and 0 in turn.
    for (const char16_t* value : {u"", u"false", u"0"}) {
        if (*value)
            user->setAttribute(CComBSTR(u"notifyafterchange"), CComVariant(value));
        else
            user->removeAttribute(CComBSTR(u"notifyafterchange"));
        EXPECT_EQ(account->SetUserDirPermissions(CComBSTR(u"/"), value[0] == u'f' ? 7 : 15), S_OK);
        EXPECT_TRUE(service->Heard().empty()) << tessaly::com::toUtf8(value);
    }
    // A value that is neither on nor off is not taken as off: the call fails.
    user->setAttribute(CComBSTR(u"notifyafterchange"), CComVariant(u"maybe"));
    EXPECT_EQ(account->SetUserDirPermissions(CComBSTR(u"/"), 1), E_UNEXPECTED);
}

// An alias is matched as plain text, whatever quotes it contains. Put unescaped between the quotes
// of [@alias='...'], the first one would read x' or '1'='1 and select every directory, so a call
// would act on the home.
TEST_F(FtpAccount, QuotesInAliasesFindNothingAndTheHomeStaysAsItWas) {
    const std::string before = Stamped();
    for (const char16_t* alias :
         {u"x' or '1'='1", u"/' or '1'='1", u"x\" or \"1\"=\"1", u"/'] | //directory[@alias='/"}) {
        LONG perms = 0;
        EXPECT_EQ(account->GetUserDirPermissions(CComBSTR(alias), &perms), TLB_QVR_E_NOTFOUND_DIR);
        EXPECT_EQ(account->SetUserDirPermissions(CComBSTR(alias), 31), TLB_QVR_E_NOTFOUND_DIR);
        EXPECT_EQ(account->RemoveUserDir(CComBSTR(alias)), TLB_QVR_E_NOTFOUND_DIR);
    }
    EXPECT_EQ(Stamped(), before);
    LONG perms = 0;
    ASSERT_EQ(account->GetUserDirPermissions(CComBSTR(u"/"), &perms), S_OK);
    // Still the 3 from the set-up, so none of the calls with 31 reached the home directory.
    EXPECT_EQ(perms, 3);
    EXPECT_TRUE(service->Heard().empty());
}

TEST_F(FtpAccount, EveryObjectOfAnAccountWhoseUserIsGoneIsInvalid) {
    CComPtr<IVarnoXBFTPAccount> other;
    // A second object for the same user element, made directly by its path instead of through the
    // collection. Removing the user has to invalidate this one as well as the one the collection
    // handed out.
    ASSERT_EQ(Create(CLSID_VarnoXBFTPAccount, "users/user[@name='scan']", other), S_OK);
    ASSERT_EQ(accounts->Remove(CComVariant(u"scan")), S_OK);
    for (IVarnoXBFTPAccount* gone : {account.p, other.p}) {
        CComBSTR text;
        LONG perms = 0;
        CComVariant folders, permsList, aliases;
        // The arguments would pass the other checks or fail with other codes: Docs, for one, is
        // not in the list and would otherwise answer TLB_QVR_E_NOTFOUND_DIR. The state of the
        // object is therefore tested before such lookups.
        const std::vector<std::function<HRESULT()>> calls{
            [&] { return gone->get_User(&text); },
            [&] { return gone->get_Password(&text); },
            [&] { return gone->put_Password(CComBSTR(u"p")); },
            [&] { return gone->get_HomeDir(&text); },
            [&] { return gone->put_HomeDir(CComBSTR(root.string())); },
            [&] { return gone->GetUserDirPermissions(CComBSTR(u"/"), &perms); },
            [&] { return gone->SetUserDirPermissions(CComBSTR(u"/"), 1); },
            [&] { return gone->RemoveUserDir(CComBSTR(u"Docs")); },
            [&] { return gone->AddUserDir(CComBSTR(u"Docs"), CComBSTR(root.string()), 1); },
            [&] { return gone->GetUserDirList(&folders, &permsList, &aliases); },
        };
        for (const auto& call : calls) {
            EXPECT_EQ(call(), TLB_QVR_E_INVALIDOBJ);
            // Taking the chain also clears it from the thread, so each call is checked against its
            // own single entry.
            EXPECT_EQ(TakeChain(), std::vector<ChainEntry>{Entry("0x82151102", "Object is invalid.")});
        }
    }
    CComPtr<IDispatch> parent;
    // The parent does not depend on the user element, so an invalid account still leads back to
    // its collection.
    ASSERT_EQ(account->get_Parent(&parent), S_OK);
    CComPtr<IVarnoXBFTPAccounts> collection;
    EXPECT_EQ(parent->QueryInterface(IID_IVarnoXBFTPAccounts, reinterpret_cast<void**>(&collection)), S_OK);
}

TEST_F(FtpAccount, TheInterfacesItAnswers) {
    for (const IID& iid :
         {IID_IVarnoXBFTPAccount, IID_IDispatch, IID_ISupportErrorInfo, IID_IExternalConnection}) {
        CComPtr<IUnknown> found;
        EXPECT_EQ(account->QueryInterface(iid, reinterpret_cast<void**>(&found)), S_OK);
    }
    // The account sends announcements but does not receive them, so it does not offer the
    // notification interface.
    for (const IID& iid : {IID_IVarnoXBNotify, IID__IVarnoXBPropertyObjectMarker}) {
        CComPtr<IUnknown> found;
        EXPECT_EQ(account->QueryInterface(iid, reinterpret_cast<void**>(&found)), E_NOINTERFACE);
    }
    CComPtr<ISupportErrorInfo> support;
    account->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBFTPAccount), S_OK);
    // Rich error information is promised for the account's own interface alone; S_FALSE is the
    // regular answer for one without it.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    CComPtr<IClassFactory> plain;
    // The class object is reached through IVarnoXBClassFactory, whose CreateInstance also takes
    // the document, the path and the parent. The plain factory has no place for these, and asking
    // for it is refused.
    EXPECT_EQ(CoGetClassObject(CLSID_VarnoXBFTPAccount, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&plain)),
              E_NOINTERFACE);
}

} // namespace
} // namespace casperon
