// The copier's own operations (address, names, flags, failure bookkeeping, profile counts, collections, the
// properties as XML and their stylesheet, the save errors) called from the test's process on a driver in the
// server, with their codes and what they leave in the server's document.
#include <functional>

#include <gtest/gtest.h>

#include "com/comsafearray.h"
#include "driver_process.h"
#include "os/resource_url.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;

// Selects the copier by its address, so a lookup through this path also depends on the address
// being unchanged. Tests that install a copier under another address need a path of their own.
constexpr char kCopier[] = "/casperon/copierdata/copier[@ip='192.0.2.7']";

// The page without DNS servers, so that nothing here asks one.
std::string QuietPage() {
    // Erases just the address text and leaves the markup around it, so the page then names two
    // empty servers. Both addresses must occur in the page: find would otherwise give npos, and
    // erase throws std::out_of_range for that position.
    std::string page = PageText("copier_utf8.xml");
    for (const char* server : {"192.0.2.53", "198.51.100.53"})
        page.erase(page.find(server), std::string_view(server).size());
    return page;
}

// The HR code of the newest entry of an error description; empty without one.
std::string CodeIn(const std::string& text) {
    // Searches from the end because the newest entry comes last. The match starts at the
    // parenthesis, so at + 1 skips it and ten characters take "0x" and eight digits:
    // "(0x82150413)" gives "0x82150413".
    const std::size_t at = text.rfind("(0x");
    return at == std::string::npos ? std::string() : text.substr(at + 1, 10);
}

// That of the thread's error information, taken from it.
std::string ReportedCode() {
    return CodeIn(casperon::testing::ErrorText());
}

// Shows a null string as "(null)", so that a failed comparison tells it apart from a string of no
// characters.
std::string TextOf(const CComBSTR& text) {
    return text ? text.utf8() : "(null)";
}

// Gives a test an installed copier and a driver bound to it. Operations go through the driver,
// while Text, Exists and Attribute look at the server's document, so a put is confirmed without
// relying on the matching get.
class Operations : public testing::DriverProcess {
protected:
    void SetUp() override {
        DriverProcess::SetUp();
        // A fatal failure inside Install returns from Install alone; the wrapper makes SetUp stop
        // too. The five profiles cover four opcodes and one profile without any, and the profile
        // rows of the table expect a count of 3 from this set, so a change here affects those
        // rows. The upper case "TRUE" and lower case "true" are also deliberate input for the flag
        // rows.
        ASSERT_NO_FATAL_FAILURE(Install(
            CopierXml("192.0.2.7", QuietPage(), R"(id="A1" name="Hall" autodetected="TRUE" blocked="true")",
                      "<profiles><profile name=\"a\" opcode=\"NOOP\"/><profile name=\"b\" opcode=\"ADD\"/>"
                      "<profile name=\"c\" opcode=\"UPDATE\"/><profile name=\"d\" opcode=\"DELETE\"/>"
                      "<profile name=\"e\"/></profiles>")));
        driver = Copier(u"192.0.2.7");
        ASSERT_TRUE(driver);
    }
    // The driver is let go while the base fixture is still up. Left to the member's destructor,
    // the release would come after DriverProcess::TearDown.
    void TearDown() override {
        driver.Release();
        DriverProcess::TearDown();
    }
    // Reads an attribute of the installed copier from the document. An empty result does not show
    // by itself that the attribute is there, which is why some rows pair it with Exists.
    std::string Attribute(std::string_view name) {
        return Text(std::string(kCopier) + "/@" + std::string(name));
    }

    CComPtr<IVarnoXBCopier> driver;
};

// The rows run in order on one driver and one document, and later rows build on earlier ones: "get
// Alias" expects what "put Alias" stored, and the second "get Failcount" expects the " 3 " put
// before it. Moving a row can therefore change its expected values.
TEST_F(Operations, EachOperationAnswersAndLeavesTheDocumentAsItSays) {
    // One operation with its expected outcome. The call returns its HRESULT and writes any result
    // as text into its parameter. A row that leaves out effect and after gets a function returning
    // an empty string and an empty expectation, which match.
    struct Row {
        const char* what;
        std::function<HRESULT(std::string&)> call;
        HRESULT answer;
        const char* value;    // what the call gave, as text
        // Held apart from answer because the two codes can differ: a null address answers
        // E_INVALIDARG while the error information carries 0x82150612.
        const char* reported; // the HR of the error information, "" for none
        std::function<std::string()> effect = [] {
            return std::string();
        };
        const char* after = "";
    };
    IVarnoXBCopier* c = driver;
    // The result must come in by reference. In text(c->get_ip(&v), v, out) the order in which the
    // arguments are evaluated is not fixed, so a copy of v could be made before get_ip fills it.
    // The reference is read in the body, after the call has finished.
    const auto text = [](HRESULT hr, const CComBSTR& got, std::string& out) {
        out = TextOf(got);
        return hr;
    };
    // By reference for the same reason as in text. The number is printed as it is, so VARIANT_TRUE
    // appears as "-1", VARIANT_FALSE as "0", and any other value stays visible.
    const auto flag = [](HRESULT hr, const VARIANT_BOOL& got, std::string& out) {
        out = std::to_string(got);
        return hr;
    };
    const auto number = [](HRESULT hr, const LONG& got, std::string& out) {
        out = std::to_string(got);
        return hr;
    };
    // Shared by the address rows: after a refused put the document must still hold the old
    // address.
    const auto ip = [&] {
        return Attribute("ip");
    };
    // The refused addresses cover one with three parts, the broadcast address, null, and a
    // well-formed one with no validated copier behind it. The first two share a reported code,
    // while the others have their own.
    const Row rows[] = {
        {"get ip",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_ip(&v), v, out);
         },
         S_OK, "192.0.2.7", ""},
        {"put ip, the same", [&](std::string&) { return c->put_ip(CComBSTR(u"192.0.2.7")); }, S_OK, "", "",
         ip, "192.0.2.7"},
        {"put ip 10.0.0", [&](std::string&) { return c->put_ip(CComBSTR(u"10.0.0")); },
         TLB_QVR_E_INVALIDIPFORMAT, "", "0x82150413", ip, "192.0.2.7"},
        {"put ip 255.255.255.255", [&](std::string&) { return c->put_ip(CComBSTR(u"255.255.255.255")); },
         TLB_QVR_E_INVALIDIPFORMAT, "", "0x82150413", ip, "192.0.2.7"},
        {"put ip null", [&](std::string&) { return c->put_ip(nullptr); }, E_INVALIDARG, "", "0x82150612", ip,
         "192.0.2.7"},
        {"put ip, another copier not validated",
         [&](std::string&) { return c->put_ip(CComBSTR(u"192.0.2.8")); }, E_FAIL, "", "0x82150613", ip,
         "192.0.2.7"},
        {"get Name",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_Name(&v), v, out);
         },
         S_OK, "Hall", ""},
        {"get ID",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_ID(&v), v, out);
         },
         S_OK, "A1", ""},
        {"get Alias, none",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_Alias(&v), v, out);
         },
         S_OK, "", ""},
        {"put Alias", [&](std::string&) { return c->put_Alias(CComBSTR(u"Front & back")); }, S_OK, "", "",
         [&] {
             // The text comes back with a plain ampersand, so the alias survived being stored as
             // XML. The second half shows that the element is marked to persist.
             return Text(std::string(kCopier) + "/alias") + "|" +
                    Text(std::string(kCopier) + "/alias/@persist");
         },
         "Front & back|true"},
        {"get Alias",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_Alias(&v), v, out);
         },
         S_OK, "Front & back", ""},
        {"get DNSName without a reverse entry",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_DNSName(&v), v, out);
         },
         S_OK, "", "",
         [&] {
             // Exists adds "1" or "0" after the bar. The expected "|1" means that the attribute is
             // there and empty; a missing one would give "|0".
             return Attribute("dnsname") + "|" + std::to_string(Exists(std::string(kCopier) + "/@dnsname"));
         },
         "|1"},
        {"put DNSName null", [&](std::string&) { return c->put_DNSName(nullptr); }, E_INVALIDARG, "",
         "0x82150614"},
        {"put DNSName that does not resolve",
         [&](std::string&) { return c->put_DNSName(CComBSTR(u"no-such-copier.invalid")); }, E_INVALIDARG, "",
         "0x82150614", [&] { return Attribute("dnsname"); }, ""},
        {"get Autodetected TRUE",
         [&](std::string& out) {
             // Nine is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that left its output
             // alone would show up as "9". The stored "TRUE" is expected to read as false: upper
             // case does not count.
             VARIANT_BOOL v = 9;
             return flag(c->get_Autodetected(&v), v, out);
         },
         S_OK, "0", ""},
        {"get Blocked",
         [&](std::string& out) {
             // The stored lower case "true" reads as -1. The two puts that follow show that the
             // setter takes VARIANT_TRUE, which is -1, as true, while 1 is stored as "false".
             VARIANT_BOOL v = 9;
             return flag(c->get_Blocked(&v), v, out);
         },
         S_OK, "-1", ""},
        {"put Blocked 1", [&](std::string&) { return c->put_Blocked(1); }, S_OK, "", "",
         [&] { return Attribute("blocked"); }, "false"},
        {"put Blocked VARIANT_TRUE", [&](std::string&) { return c->put_Blocked(VARIANT_TRUE); }, S_OK, "", "",
         [&] { return Attribute("blocked"); }, "true"},
        {"get Failcount never set",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_Failcount(&v), v, out);
         },
         S_OK, "", ""},
        {"get FirstFailTime never set",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_FirstFailTime(&v), v, out);
         },
         S_OK, "", ""},
        {"get CurFailTime never set",
         [&](std::string& out) {
             CComBSTR v;
             return text(c->get_CurFailTime(&v), v, out);
         },
         S_OK, "", ""},
        {"put Failcount", [&](std::string&) { return c->put_Failcount(CComBSTR(u" 3 ")); }, S_OK, "", "",
         [&] { return Attribute("failcount"); }, " 3 "},
        {"put FirstFailTime",
         [&](std::string&) { return c->put_FirstFailTime(CComBSTR(u"2024-01-02 10:00")); }, S_OK, "", "",
         [&] { return Attribute("initial_fail_stamp"); }, "2024-01-02 10:00"},
        {"put CurFailTime null", [&](std::string&) { return c->put_CurFailTime(nullptr); }, S_OK, "", "",
         [&] {
             // Null is accepted and leaves an empty attribute: "1" from Exists followed by no
             // text. Removing the attribute would give "0".
             return std::to_string(Exists(std::string(kCopier) + "/@current_fail_stamp")) +
                    Attribute("current_fail_stamp");
         },
         "1"},
        {"get Failcount",
         [&](std::string& out) {
             // The spaces around the 3 come back, so the count is handled as text and is neither
             // trimmed nor parsed as a number.
             CComBSTR v;
             return text(c->get_Failcount(&v), v, out);
         },
         S_OK, " 3 ", ""},
        {"get ProfilesModified",
         [&](std::string& out) {
             VARIANT_BOOL v = 9;
             return flag(c->get_ProfilesModified(&v), v, out);
         },
         S_OK, "-1", ""},
        {"get ProfilesModifiedCount",
         [&](std::string& out) {
             // Starts at -1, which is not a possible count, so an output left untouched cannot
             // pass for a result.
             LONG v = -1;
             return number(c->get_ProfilesModifiedCount(&v), v, out);
         },
         S_OK, "3", ""},
        {"get ProfilesToDel",
         [&](std::string& out) {
             VARIANT_BOOL v = 9;
             return flag(c->get_ProfilesToDel(&v), v, out);
         },
         S_OK, "-1", ""},
        {"get ProfilesCountToDel",
         [&](std::string& out) {
             LONG v = -1;
             return number(c->get_ProfilesCountToDel(&v), v, out);
         },
         S_OK, "3", ""},
        {"get DNSPrimary without a server",
         [&](std::string& out) {
             // The expected "8::0" reads as type 8, which is VT_BSTR, then an empty address, then
             // VARIANT_FALSE. The address is empty because QuietPage took the servers out of the
             // page.
             CComVariant server;
             VARIANT_BOOL resolves = 9;
             const HRESULT hr = c->get_DNSPrimary(VARIANT_FALSE, &server, &resolves);
             out = std::to_string(server.vt) + ":" + CComBSTR(tessaly::com::view(server.bstrVal)).utf8() +
                   ":" + std::to_string(resolves);
             return hr;
         },
         S_OK, "8::0", "",
         [&] {
             // The get also records its outcome in the document, here "false" with persist
             // "false", whereas the alias is marked to persist.
             return Text(std::string(kCopier) + "/primary_dns_server_resolution") + "|" +
                    Text(std::string(kCopier) + "/primary_dns_server_resolution/@persist");
         },
         "false|false"},
        {"get Stylesheet for editing",
         [&](std::string&) {
             // The one failing row that expects no error information: the HRESULT is all the
             // caller gets.
             CComBSTR v;
             return c->get_Stylesheet(VARIANT_FALSE, &v);
         },
         E_INVALIDARG, "", ""},
        {"get Status",
         [&](std::string& out) {
             QvrCopierStatus v{};
             const HRESULT hr = c->get_Status(VARIANT_FALSE, -1, &v);
             out = std::to_string(v);
             return hr;
         },
         S_OK, "3", ""},
    };
    for (const Row& row : rows) {
        // Error information belongs to the thread and outlasts a call. Without this reset, a
        // successful row could report the code left by an earlier failure.
        SetErrorInfo(0, nullptr);
        std::string value;
        EXPECT_EQ(row.call(value), row.answer) << row.what;
        // An empty value column means that the result is not compared. This serves the puts, which
        // give none, and also gets such as "get Alias, none", where the code, the error
        // information and the effect are what is tested.
        if (*row.value) {
            EXPECT_EQ(value, row.value) << row.what;
        }
        EXPECT_EQ(ReportedCode(), row.reported) << row.what;
        // Evaluated after the call, so it sees the document as the operation left it.
        EXPECT_EQ(row.effect(), row.after) << row.what;
    }
}

TEST_F(Operations, ThePropertiesAreTheStoresCollectionOnTheCopiersPropertiesElement) {
    CComPtr<IVarnoXBProperties> properties;
    EXPECT_EQ(driver->get_Properties(nullptr), E_POINTER);
    ASSERT_EQ(driver->get_Properties(&properties), S_OK);
    ASSERT_TRUE(properties);
    CComPtr<IVarnoXBProperty> logon;
    // The installed copier was given no properties of its own, so this entry comes from binding
    // the driver, and the count of 1 below covers it alone.
    ASSERT_EQ(properties->get_Item(CComVariant(u"non-anonymous_logon"), &logon), S_OK);
    CComVariant value;
    ASSERT_EQ(logon->get_Value(&value), S_OK);
    QvrPropType type{};
    ASSERT_EQ(logon->get_Type(&type), S_OK);
    EXPECT_EQ(type, qvrPropType_Boolean);
    // Converts in place, so the comparison holds whichever convertible type the value arrived in.
    // The declared type is checked separately above.
    ASSERT_EQ(value.ChangeType(VT_BOOL), S_OK);
    EXPECT_EQ(value.boolVal, VARIANT_TRUE) << "written at binding";
    LONG count = 0;
    ASSERT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    CComPtr<IDispatch> parent;
    ASSERT_EQ(properties->get_Parent(&parent), S_OK);
    // Interface pointers to one COM object may differ in value, so IsEqualObject compares the
    // IUnknown identity instead of the two pointers.
    EXPECT_TRUE(parent.IsEqualObject(driver)) << "the driver is the collection's parent";
}

// The copier profiles collection is the store's; until its class is registered here the case skips.
TEST_F(Operations, TheProfilesAreTheStoresCollectionOnTheCopiersProfilesElement) {
    CComPtr<IVarnoXBProfiles> profiles;
    // Tested ahead of the possible skip, so a null output must answer E_POINTER whether or not the
    // collection's class is registered.
    EXPECT_EQ(driver->get_Profiles(nullptr), E_POINTER);
    const HRESULT hr = driver->get_Profiles(&profiles);
    // This code alone leads to a skip; another failure is caught by the assertion that follows.
    if (hr == REGDB_E_CLASSNOTREG)
        GTEST_SKIP() << "no copier profiles collection is registered";
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(profiles);
    LONG count = -1;
    EXPECT_EQ(profiles->get_Count(&count), S_OK);
    EXPECT_GT(count, 0);
}

TEST_F(Operations, AnAddressChangeByNameTakesTheAddressTheNameResolvesTo) {
    // Installs a copier at the loopback address so that "localhost" resolves to the address it
    // already has. The fixture's driver belongs to the earlier copier, so a new one is fetched
    // afterwards. The test relies on the machine resolving "localhost" to that address.
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml("127.0.0.1", QuietPage(), R"(id="A1")")));
    driver = Copier(u"127.0.0.1");
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->put_DNSName(CComBSTR(u"localhost")), S_OK) << "the same address: nothing to validate";
    // Written without the address condition, because kCopier selects the fixture's address and not
    // this copier's.
    EXPECT_EQ(Text("/casperon/copierdata/copier/@dnsname"), "localhost");
    CComBSTR name;
    EXPECT_EQ(driver->get_DNSName(&name), S_OK);
    EXPECT_EQ(name.utf8(), "localhost");
}

// The driver's reference keeps the COM object alive after its copier has left the collection.
// QueryInterface still has to work on it, while the operations listed here must answer that the
// object is invalid.
TEST_F(Operations, ARemovedCopierAnswersInvalidObjectEverywhere) {
    ASSERT_EQ(copiers->Remove(CComVariant(u"192.0.2.7")), S_OK);
    CComPtr<IVarnoXBCopierInternal> internal;
    ASSERT_EQ(driver->QueryInterface(IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(&internal)), S_OK);
    IVarnoXBCopier* c = driver;
    CComBSTR b;
    VARIANT_BOOL f = 0;
    LONG n = 0;
    CComVariant v1, v2;
    CComPtr<IVarnoXBProperties> properties;
    CComPtr<IVarnoXBProfiles> profiles;
    QvrHostAddressingMode mode{};
    // The arguments are mostly ones a live copier could accept, so the answer comes from the
    // removal: get_Stylesheet passes VARIANT_TRUE because VARIANT_FALSE gives E_INVALIDARG even on
    // a live copier. For put_ip, the invalid object must be noticed before the new address is
    // judged.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"get ip",
         [&] {
             return c->get_ip(&b);
         }},
        {"put ip",
         [&] {
             return c->put_ip(CComBSTR(u"192.0.2.9"));
         }},
        {"get Name",
         [&] {
             return c->get_Name(&b);
         }},
        {"put Alias",
         [&] {
             return c->put_Alias(CComBSTR(u"x"));
         }},
        {"get Alias",
         [&] {
             return c->get_Alias(&b);
         }},
        {"get DNSName",
         [&] {
             return c->get_DNSName(&b);
         }},
        {"put DNSName",
         [&] {
             return c->put_DNSName(CComBSTR(u"localhost"));
         }},
        {"get PropertiesAsXML",
         [&] {
             return c->get_PropertiesAsXML(&b);
         }},
        {"get Properties",
         [&] {
             return c->get_Properties(&properties);
         }},
        {"get Profiles",
         [&] {
             return c->get_Profiles(&profiles);
         }},
        {"get Stylesheet",
         [&] {
             return c->get_Stylesheet(VARIANT_TRUE, &b);
         }},
        {"get Autodetected",
         [&] {
             return c->get_Autodetected(&f);
         }},
        {"get SaveToStorageError",
         [&] {
             return c->get_SaveToStorageError(&v1, &v2, &n);
         }},
        {"get DNSPrimary",
         [&] {
             return c->get_DNSPrimary(VARIANT_FALSE, &v1, &f);
         }},
        {"get DNSSecondary",
         [&] {
             return c->get_DNSSecondary(VARIANT_TRUE, &v1, &f);
         }},
        {"get LogonRequired",
         [&] {
             return c->get_LogonRequired(CComBSTR(u"user"), &f);
         }},
        {"Logon",
         [&] {
             return c->Logon(CComBSTR(u"user"), CComBSTR(u""));
         }},
        {"get ProfilesModified",
         [&] {
             return c->get_ProfilesModified(&f);
         }},
        {"get ID",
         [&] {
             return c->get_ID(&b);
         }},
        {"get ProfilesModifiedCount",
         [&] {
             return c->get_ProfilesModifiedCount(&n);
         }},
        {"get ProfilesToDel",
         [&] {
             return c->get_ProfilesToDel(&f);
         }},
        {"get ProfilesCountToDel",
         [&] {
             return c->get_ProfilesCountToDel(&n);
         }},
        {"get Failcount",
         [&] {
             return c->get_Failcount(&b);
         }},
        {"put Failcount",
         [&] {
             return c->put_Failcount(CComBSTR(u"1"));
         }},
        {"get FirstFailTime",
         [&] {
             return c->get_FirstFailTime(&b);
         }},
        {"put FirstFailTime",
         [&] {
             return c->put_FirstFailTime(CComBSTR(u"1"));
         }},
        {"get CurFailTime",
         [&] {
             return c->get_CurFailTime(&b);
         }},
        {"put CurFailTime",
         [&] {
             return c->put_CurFailTime(CComBSTR(u"1"));
         }},
        {"get Blocked",
         [&] {
             return c->get_Blocked(&f);
         }},
        {"put Blocked",
         [&] {
             return c->put_Blocked(VARIANT_TRUE);
         }},
        {"GetResourceUrl",
         [&] {
             return internal->GetResourceUrl(CComBSTR(u"-EMBED"), CComBSTR(u"xml"), &b);
         }},
        {"SetHostAddressingMode",
         [&] {
             return internal->SetHostAddressingMode(qvrHostAddressingMode_IP);
         }},
        {"GetHostAddressingMode",
         [&] {
             return internal->GetHostAddressingMode(&mode);
         }},
    };
    for (const auto& [what, call] : calls) {
        SetErrorInfo(0, nullptr);
        // The string is shared by many calls and handed over by address, so it is freed first; a
        // callee overwriting the pointer would otherwise lose the old string.
        b.Empty();
        EXPECT_EQ(call(), TLB_QVR_E_INVALIDOBJ) << what;
        // Fetched once and kept, because reading the error information takes it from the thread
        // and both checks below need the text.
        const std::string reported = casperon::testing::ErrorText();
        EXPECT_EQ(CodeIn(reported), "0x8215060f") << what;
        EXPECT_NE(reported.find("Copier object is no longer valid within XBSDK."), std::string::npos)
            << what << ": " << reported;
    }
    // The list includes several puts, and none of them may bring the removed copier's element
    // back.
    EXPECT_FALSE(Exists(kCopier)) << "nothing was written back";
}

TEST_F(Operations, SaveErrorsComeAsNamesAndErrorObjects) {
    std::vector<CComBSTR> names;
    // Fills both outputs with values of the wrong type, a string and an integer, so the type
    // checks after the call prove that they were replaced. The count comes first here but last in
    // the driver's method.
    const auto errors = [&](LONG& count, CComVariant& nameArray, CComVariant& objects) {
        nameArray = CComVariant(u"not an array");
        objects = CComVariant(5);
        return driver->get_SaveToStorageError(&nameArray, &objects, &count);
    };
    LONG count = -1;
    CComVariant nameArray, objects;
    ASSERT_EQ(errors(count, nameArray, objects), S_OK);
    EXPECT_EQ(count, 0);
    // Without errors the caller still gets real arrays with no elements, not empty variants, so
    // code that walks them needs no special case.
    EXPECT_EQ(nameArray.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(objects.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(nameArray.parray->rgsabound[0].cElements, 0u);
    EXPECT_EQ(objects.parray->rgsabound[0].cElements, 0u);

    // Five profiles but four errors: "fine" has an empty number and no text, and is left out. The
    // others cover text without a number, a number without text (twice), and both together.
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml(
        "192.0.2.7", QuietPage(), R"(id="A1")",
        "<profiles><profile name=\"busy\" save_err_txt=\"Busy\"/><profile name=\"fine\" save_err_nb=\"\"/>"
        "<profile name=\"gone\" save_err_nb=\"-2112548606\"/><profile name=\"header\" save_err_nb=\"12\"/>"
        "<profile name=\"both\" save_err_nb=\"404\" save_err_txt=\"HTTP 404 Not Found\"/></profiles>")));
    driver = Copier(u"192.0.2.7");
    ASSERT_TRUE(driver);
    ASSERT_EQ(errors(count, nameArray, objects), S_OK);
    ASSERT_EQ(count, 4);
    // Fatal on purpose, since the lines below read parray, which is meaningful only when the
    // variant holds an array.
    ASSERT_EQ(nameArray.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(objects.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(nameArray.parray->rgsabound[0].lLbound, 0);
    EXPECT_EQ(objects.parray->rgsabound[0].lLbound, 0);
    // In the order of the profiles, without "fine". Text alone gives code 0. The number
    // -2112548606 is 0x82151102 as a signed 32-bit value and gets the description of that code, 12
    // gets a generic sentence with the number, and where a text is stored it is used as it stands.
    const struct {
        const char* name;
        LONG code;
        const char* description;
    } expected[] = {{"busy", 0, "Busy"},
                    {"gone", static_cast<LONG>(TLB_QVR_E_INVALIDOBJ), "Object is invalid."},
                    {"header", 12, "copier setting status 12"},
                    {"both", 404, "HTTP 404 Not Found"}};
    for (LONG i = 0; i < count; ++i) {
        // Declared inside the loop so that it starts out null each time: SafeArrayGetElement
        // stores a fresh copy, which this object then frees.
        CComBSTR name;
        ASSERT_EQ(SafeArrayGetElement(nameArray.parray, &i, &name), S_OK);
        EXPECT_EQ(name.utf8(), expected[i].name);
        CComVariant element;
        ASSERT_EQ(SafeArrayGetElement(objects.parray, &i, &element), S_OK);
        ASSERT_EQ(element.vt, VT_DISPATCH) << expected[i].name;
        CComPtr<IVarnoXBError> error;
        // A variant of type VT_DISPATCH may still hold a null pointer, so this is ruled out before
        // the call through it.
        ASSERT_TRUE(element.pdispVal) << expected[i].name;
        ASSERT_EQ(element.pdispVal->QueryInterface(IID_IVarnoXBError, reinterpret_cast<void**>(&error)),
                  S_OK);
        LONG code = 0;
        CComBSTR description, help, iid, source;
        error->get_ErrorCode(&code);
        error->get_Description(&description);
        error->get_HelpFile(&help);
        error->get_IID(&iid);
        error->get_Source(&source);
        EXPECT_EQ(code, expected[i].code) << expected[i].name;
        EXPECT_EQ(description.utf8(), expected[i].description) << expected[i].name;
        // The help address is built on the copier's own address, while the interface id and the
        // source are the same for all four errors.
        EXPECT_EQ(help.utf8(), "http://192.0.2.7/help_english.html");
        EXPECT_EQ(iid.utf8(), "{F94C3D2B-D58F-475C-8184-9264104AA223}");
        EXPECT_EQ(source.utf8(), testing::kMireltoGuid);
    }
    EXPECT_EQ(driver->get_SaveToStorageError(nullptr, &objects, &count), E_POINTER);
}

TEST_F(Operations, TheStylesheetRendersTheCopiersPropertiesWithAHostileName) {
    // Holds what could break out at each stage: tags, an ampersand, both kinds of quote, and
    // braces. In an attribute of an XSLT result element, {1} would be evaluated as an expression
    // and come out as 1.
    const std::string hostile = "<script>alert('x')</script> & \"Co\" {1}";
    // The name is escaped to keep the installed XML well formed. The parser undoes this, so the
    // copier's actual name is the raw string.
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml(
        "192.0.2.7", QuietPage(), "id=\"A1\" name=\"" + testing::xmlEscaped(hostile) + "\"",
        "<properties><property name=\"model\" type=\"STRING\"><value>K-200</value></property>"
        "<property name=\"location\" type=\"STRING\"><value>Hall</value></property></properties>")));
    driver = Copier(u"192.0.2.7");
    ASSERT_TRUE(driver);
    CComBSTR sheet, xml;
    ASSERT_EQ(driver->get_Stylesheet(VARIANT_TRUE, &sheet), S_OK);
    ASSERT_EQ(driver->get_PropertiesAsXML(&xml), S_OK);
    // Loads a text as XML and fails the test if it is not well formed. It uses EXPECT because
    // gtest's ASSERT macros return without a value, which a lambda returning a document does not
    // allow.
    const auto parsed = [](const CComBSTR& text) {
        CComPtr<IXMLDOMDocument> document;
        EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(document->loadXML(text, &loaded), S_OK);
        EXPECT_EQ(loaded, VARIANT_TRUE) << text.utf8();
        return document;
    };
    const CComPtr<IXMLDOMDocument> stylesheet = parsed(sheet), properties = parsed(xml);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(properties->get_documentElement(&root), S_OK);
    CComBSTR rootName;
    root->get_nodeName(&rootName);
    EXPECT_EQ(rootName.utf8(), "properties");
    CComBSTR html;
    ASSERT_EQ(properties->transformNode(stylesheet, &html), S_OK);
    // Looks at the raw markup, where the name's tag must appear escaped. The search in the parsed
    // text further down then shows that the name was not lost or altered.
    EXPECT_EQ(html.utf8().find("<script>"), std::string::npos) << html.utf8();
    // Parsing the transform's output requires the HTML to be well-formed XML as well. Its text has
    // the entities resolved and label and value side by side, so "Model:" and "K-200" are found as
    // "Model:K-200".
    const CComPtr<IXMLDOMDocument> table = parsed(html);
    CComBSTR shown;
    table->get_text(&shown);
    for (const std::string& part : {"Network Name:" + hostile, std::string("IP Address:192.0.2.7"),
                                    std::string("Model:K-200"), std::string("Location:Hall")})
        EXPECT_NE(shown.utf8().find(part), std::string::npos) << part << " in " << shown.utf8();
    // A picture has to pass twice: the stylesheet must contain its resource URL, and loading that
    // URL must give some bytes. The first alone would miss a link to a resource that the library
    // does not hold.
    for (const char* picture : {"DODUDAVER.ODA", "COPIER_IMAGE"}) {
        const std::string url = std::string("res://") + MIRELTO_LIBRARY + "/" + picture;
        EXPECT_NE(sheet.utf8().find(url), std::string::npos) << url;
        EXPECT_FALSE(tessaly::os::loadResourceUrl(url).empty()) << url;
    }
}

} // namespace
} // namespace mirelto
