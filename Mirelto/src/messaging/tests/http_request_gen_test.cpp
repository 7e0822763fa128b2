// The form request generator: the token table, the bodies of the three forms in the copier's code page,
// the encoding of values, and the transfer account's password.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "form_fixture.h"
#include "messaging/http_request_gen.h"
#include "os/code_page.h"
#include "os/error.h"
#include "os/url_escape.h"

namespace {

using namespace messaging_test;
using QVR::CHTTPRequestGen;

// Checks how a profile and a copier's description page become the body of a form post. The fixture
// parses both into documents, hands their nodes to a CHTTPRequestGen and reads back the text that
// Generate returns; InitTokenTable has to run first, since the generator finds no token before it.
// Operation and delete mode together choose the form, the form's elements choose the fields and
// their order, and the page's encoding decides the bytes. A value that cannot be posted makes
// Generate throw instead of returning a body.
constexpr LONG noop = 0, add = 1, update = 2, remove = 3;

class RequestGen : public ::testing::Test {
protected:
    void SetUp() override { load(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", {{"Scan 1", "ADD"}}); }

    // An empty property map is filled with the usual desktop properties, so a test that wants one
    // missing must pass the others. Both documents are replaced; nodes handed out earlier stay
    // held.
    void load(const std::string& declaration, std::vector<TestProfile> profiles,
              std::vector<TestAccount> accounts = {ProtectedAccount("scan desk%", "s3cret")}) {
        for (auto& profile : profiles)
            if (profile.properties.empty())
                profile.properties = DesktopProperties();
        page_ = ParseDocument(CopierPage(declaration));
        application_ = ParseDocument(ApplicationDocumentText(accounts, profiles));
    }
    // The nodes a generator works on; the fixture keeps them alive, as the builder does.
    IXMLDOMNode* profile(int i = 1) const {
        return hold(
            Select(application_, "casperon/copiers/copier/profiles/profile[" + std::to_string(i) + "]"));
    }
    IXMLDOMNode* description() const { return hold(Select(page_, "COPIER/HTTPPROFILE")); }
    // Generators take bare pointers, so the owning reference is kept here for the life of the
    // fixture; held_ never shrinks and is mutable because the const helpers add to it.
    IXMLDOMNode* hold(CComPtr<IXMLDOMNode> node) const { return held_.emplace_back(std::move(node)).p; }
    // The body of the profile's form as the copier receives it (ASCII).
    std::string body(LONG operation, bool deleteMode = false, int i = 1) const {
        CHTTPRequestGen generator(description(), profile(i), application_);
        generator.InitTokenTable();
        const auto generated = generator.Generate(operation, deleteMode);
        EXPECT_TRUE(generated.has_value());
        return generated ? tessaly::os::utf16ToUtf8(generated->text) : "";
    }
    // The value of one field of the ADD body, as the copier decodes it.
    std::string field(const std::string& name, int i = 1) const {
        const std::string text = body(add, false, i);
        std::map<std::string, std::string> fields;
        // Splits before unescaping, so an encoded & (%26) stays inside its value. The last item
        // has no & after it: end becomes the size and start passes it, which ends the loop. For
        // "a=1&b=" start goes 0, 4, 7.
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('&', start), text.size());
            const std::string item = text.substr(start, end - start);
            const std::size_t equals = item.find('=');
            fields[item.substr(0, equals)] = tessaly::os::urlUnescape(item.substr(equals + 1));
            start = end + 1;
        }
        // A missing field makes at throw, which fails the test instead of passing for an empty
        // value.
        return fields.at(name);
    }
    TestProfile withProperty(const std::string& property, const std::string& value) const {
        TestProfile p{"Scan 1", "ADD", "DESKTOP", DesktopProperties()};
        p.properties[property] = value;
        return p;
    }

    CComPtr<IXMLDOMDocument> page_;
    CComPtr<IXMLDOMDocument> application_;
    mutable std::vector<CComPtr<IXMLDOMNode>> held_;
};

TEST_F(RequestGen, TheTokenTableHoldsNineTokensInItsFiftySlots) {
    struct Probe : CHTTPRequestGen {
        using CHTTPRequestGen::CHTTPRequestGen;
        const auto& slots() const { return tokens_; }
    } generator(description(), profile(), application_);
    EXPECT_EQ(generator.FindToken("PROFILENAME"), nullptr) << "nothing before InitTokenTable";
    generator.InitTokenTable();
    const char* tokens[] = {"PROFILENAME", "PROFILESORT",  "PROFILEPATH", "HOSTIP",   "HOSTPORT",
                            "ftp:USER",    "ftp:PASSWORD", "BUTTONDEL",   "BUTTONADD"};
    ASSERT_EQ(generator.slots().size(), 50u);
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_EQ(generator.slots()[i].token, i < 9 ? tokens[i] : "") << i;
    EXPECT_EQ(generator.FindToken("ftp:PASSWORD"), &CHTTPRequestGen::GetFtpPassword);
    EXPECT_EQ(generator.FindToken("BUTTONDEL"), &CHTTPRequestGen::GetButtonValue);
    // Matching is exact in case, prefix and spaces. The empty text is the special one: 41 unused
    // slots hold an empty token, yet it must find nothing.
    for (const char* text : {"profilename", "ftp:user", "USER", "PROFILENAME ", ""})
        EXPECT_EQ(generator.FindToken(text), nullptr) << text;
}

TEST_F(RequestGen, TheThreeFormsOfEachPageInTheirExactBytes) {
    // The same ü is one byte, FC, in ISO-8859-1 and two, C3 BC, in UTF-8. A page without a
    // declaration counts as UTF-8, so the last two rows match.
    const struct {
        const char* declaration;
        const char* name;
        const char* posted;
    } pages[] = {
        {R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "Büro 1", "B%FCro%201"},
        {R"(<?xml version="1.0" encoding="Shift_JIS"?>)", "東京 1", "%93%8C%8B%9E%201"},
        {R"(<?xml version="1.0" encoding="UTF-8"?>)", "Büro 東京", "B%C3%BCro%20%E6%9D%B1%E4%BA%AC"},
        {"", "Büro 東京", "B%C3%BCro%20%E6%9D%B1%E4%BA%AC"},
    };
    // The order is that of the page's elements, not of the alphabetical property map, and names
    // come from the page too: the host property is posted as hostip.
    const std::string fields = "&initial=S&directory=uri%3Ascan%2Fqvr%40%40f%3D%7BFLOW%7D%40h%3DHOST"
                               "&hostip=10.0.0.7&port=4687&user=scan%20desk%25&password=s3cret";
    for (const auto& page : pages) {
        load(page.declaration, {{page.name, "ADD"}});
        const std::string name = std::string("deskprofilename=") + page.posted;
        EXPECT_EQ(body(add), name + fields + "&add=Yes") << page.declaration;
        EXPECT_EQ(body(update), name + fields + "&update=Yes") << page.declaration;
        EXPECT_EQ(body(remove), name + "&delete=Yes") << page.declaration;
        // Delete mode overrides the operation: even update, which has a form of its own, posts the
        // DELETE form. An add is turned away, as checked below.
        for (const LONG operation : {noop, update, remove})
            EXPECT_EQ(body(operation, true), name + "&delete=Yes") << "the DELETE form in delete mode";
    }
    CHTTPRequestGen generator(description(), profile(), application_);
    generator.InitTokenTable();
    EXPECT_FALSE(generator.Generate(noop, false)) << "NOOP has no form when saving";
    EXPECT_FALSE(generator.Generate(add, true)) << "ADD has no form when deleting";
    EXPECT_FALSE(generator.Generate(4, false));
}

TEST_F(RequestGen, TheVerbIsTheFormsActionUpperCased) {
    // The page writes post, Post and POST in its three forms; all come out as POST. No token table
    // is needed for the verb.
    CHTTPRequestGen generator(description(), profile(), application_);
    EXPECT_EQ(generator.GetMethod(add, false).view(), u"POST");
    EXPECT_EQ(generator.GetMethod(update, false).view(), u"POST");
    EXPECT_EQ(generator.GetMethod(remove, false).view(), u"POST");
    EXPECT_EQ(generator.GetMethod(noop, true).view(), u"POST");
    EXPECT_EQ(generator.GetMethod(noop, false), nullptr);
    CComPtr<IXMLDOMElement> entry;
    ASSERT_EQ(Select(page_, "COPIER/HTTPPROFILE/ADD")
                  ->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&entry)),
              S_OK);
    // Removes the attribute in the fixture's own page, so the generator made next meets a form
    // without an action and returns null, not a default verb.
    ASSERT_EQ(entry->removeAttribute(CComBSTR(u"action")), S_OK);
    CHTTPRequestGen without(description(), profile(), application_);
    EXPECT_EQ(without.GetMethod(add, false), nullptr);
}

TEST_F(RequestGen, ValuesArePostedAsTheirPlainTextEncodedOnce) {
    // "%41" is the telling row: it must become "%2541", since taking it for an escape already made
    // would post the letter A.
    const struct {
        const char* property; // "" for the profile's name
        const char* value;
        const char* posted;
    } rows[] = {
        {"", "50%", "50%25"},
        {"initial", "50%", "50%25"},
        {"directory", "a:b/c=d", "a%3Ab%2Fc%3Dd"},
        {"initial", "a+b", "a%2Bb"},
        {"initial", "a b", "a%20b"},
        {"initial", "%", "%25"},
        {"initial", "%41", "%2541"},
        {"initial", "'", "%27"},
        {"initial", "", ""},
        {"host", "copier.example", "copier.example"},
    };
    for (const auto& row : rows) {
        TestProfile p = withProperty(*row.property ? row.property : "initial", row.value);
        if (!*row.property)
            p.name = row.value;
        load(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", {p});
        const std::string name = !*row.property                        ? "deskprofilename"
                                 : std::string(row.property) == "host" ? "hostip"
                                                                       : row.property;
        const std::string text = body(add);
        const std::string wanted = name + "=" + row.posted;
        // The added & pins the end of the value, so an empty one matches only "initial=&".
        EXPECT_NE(text.find(wanted + "&"), std::string::npos) << row.value << " in " << text;
    }
}

TEST_F(RequestGen, AJapaneseInitialIsPostedInShiftJisBytes) {
    load(R"(<?xml version="1.0" encoding="Shift_JIS"?>)", {withProperty("initial", "東")});
    EXPECT_NE(body(add).find("&initial=%93%8C&"), std::string::npos) << body(add);
}

TEST_F(RequestGen, NoValueCanAddCutOrChangeAField) {
    const std::string hostile = "a&b=c+d%e'f#g?h/i;j";
    TestProfile p = withProperty("initial", hostile);
    p.name = "x&initial=evil";
    p.properties["host"] = "=&=";
    load(R"(<?xml version="1.0" encoding="UTF-8"?>)", {p});
    EXPECT_EQ(field("initial"), hostile);
    EXPECT_EQ(field("deskprofilename"), "x&initial=evil");
    EXPECT_EQ(field("hostip"), "=&=");
    EXPECT_EQ(field("user"), "scan desk%");
    EXPECT_EQ(field("password"), "s3cret");
    const std::string text = body(add);
    // The helper field keeps the last of two equal names, and the real initial follows the profile
    // name, so an extra one from that name would go unseen there; the count of separators reveals
    // it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '&'), 7) << "eight fields";
    EXPECT_EQ(text.find('+'), std::string::npos);
}

TEST_F(RequestGen, AValueTheCopiersCodePageLacksFailsNamingTheFieldNotTheValue) {
    load(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", {withProperty("initial", "Привет")});
    CHTTPRequestGen generator(description(), profile(), application_);
    generator.InitTokenTable();
    try {
        generator.Generate(add, false);
        ADD_FAILURE() << "a Cyrillic value on an ISO-8859-1 page";
    } catch (const QVR::FormValueError& e) {
        EXPECT_EQ(e.hr(), HRESULT_FROM_WIN32(QVR::ERROR_NO_UNICODE_TRANSLATION));
        EXPECT_NE(std::string(e.what()).find("\"initial\""), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("Привет"), std::string::npos) << e.what();
    }
    // One byte beyond the limit of 2047, and plain ASCII, so that only the length can be the
    // cause.
    load(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)",
         {withProperty("directory", std::string(2048, 'd'))});
    EXPECT_THROW(body(add), QVR::FormValueError) << "beyond the 2047 bytes";
    // The DELETE form has no directory field, and a value that no field asks for does not stop the
    // build.
    EXPECT_EQ(body(remove), "deskprofilename=Scan%201&delete=Yes") << "a form without the field";
}

TEST_F(RequestGen, ThePasswordOfTheAccountStoredByCasperonsRules) {
    CHTTPRequestGen generator(description(), profile(), application_);
    generator.InitTokenTable();
    EXPECT_EQ(generator.GetFtpUser(), "scan desk%");
    EXPECT_EQ(generator.GetTransferService(), "ftp");
    // The first service holds the same user name with the password "wrong", so a lookup by user
    // alone would be caught.
    EXPECT_EQ(generator.GetFtpPassword(), "s3cret") << "the service named ftp, not the first service";
    EXPECT_TRUE(generator.Generate(add, false)->carriesSecret);
    EXPECT_FALSE(generator.Generate(remove, false)->carriesSecret) << "the DELETE form posts no password";
    // The text is in stored form but was not passed through protectSecret; it must be posted as it
    // reads.
    load(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", {{"Scan 1", "ADD"}},
         {{"scan desk%", QVR::EncodeStoredText("plain")}});
    EXPECT_EQ(field("password"), "plain") << "a password stored before protection";
}

TEST_F(RequestGen, AMissingAccountOrAnUnreadablePasswordFailsTheField) {
    std::string tampered = tessaly::os::protectSecret("s3cret");
    // Puts a different character near the end, B if an A stood there and A otherwise; the length
    // stays the same and only the content is damaged.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    // No account; a name that lacks the final %, so near matches do not count; and the right
    // account with a damaged password. The other service still holds "scan desk%", so the first
    // two rows also show that its users are not accepted instead.
    const struct {
        std::vector<TestAccount> accounts;
        HRESULT hr;
    } rows[] = {
        {{}, static_cast<HRESULT>(TLB_QVR_E_NOTFOUND_USER)},
        {{ProtectedAccount("scan desk", "s3cret")}, static_cast<HRESULT>(TLB_QVR_E_NOTFOUND_USER)},
        {{{"scan desk%", QVR::EncodeStoredText(tampered)}}, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
    };
    for (const auto& row : rows) {
        load(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", {{"Scan 1", "ADD"}}, row.accounts);
        CHTTPRequestGen generator(description(), profile(), application_);
        generator.InitTokenTable();
        try {
            generator.Generate(add, false);
            ADD_FAILURE() << "the account cannot be used";
        } catch (const QVR::FormValueError& e) {
            EXPECT_EQ(e.hr(), row.hr);
            EXPECT_NE(std::string(e.what()).find("\"password\""), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
        }
    }
}

TEST_F(RequestGen, AnEmptyOrMissingUserPostsEmptyFields) {
    TestProfile p = withProperty("transfer_service_user", "");
    TestProfile q{"Scan 2", "ADD", "DESKTOP", DesktopProperties()};
    // The map still has entries after this, so load does not fill it again.
    q.properties.erase("transfer_service_user");
    // The empty account list is deliberate: with no user to look up, the missing account must not
    // become an error.
    load(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", {p, q}, {});
    for (int i : {1, 2}) {
        const std::string text = body(add, false, i);
        EXPECT_NE(text.find("&user=&password=&add=Yes"), std::string::npos) << text;
        CHTTPRequestGen generator(description(), profile(i), application_);
        generator.InitTokenTable();
        // The ADD form does have a password field; the flag is false all the same, since the
        // posted value is empty.
        EXPECT_FALSE(generator.Generate(add, false)->carriesSecret);
    }
}

TEST_F(RequestGen, AFieldWithoutNameEndsTheBuild) {
    CComPtr<IXMLDOMElement> field;
    ASSERT_EQ(Select(page_, "COPIER/HTTPPROFILE/DELETE/BUTTONDEL")
                  ->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&field)),
              S_OK);
    // The page in memory is changed before the generator is made; the DELETE form then has a
    // button that cannot be posted, and Generate throws instead of leaving it out.
    ASSERT_EQ(field->removeAttribute(CComBSTR(u"name")), S_OK);
    CHTTPRequestGen generator(description(), profile(), application_);
    generator.InitTokenTable();
    try {
        generator.Generate(remove, false);
        ADD_FAILURE() << "a field without its name";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
}

} // namespace
