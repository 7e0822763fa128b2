// Profile templates: the library's own (XML resource 106) read through its res:// URL, a driver's through its
// GetResourceUrl, the maximum name length, and the per-type caches that keep no failure.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/comvariant.h"
#include "os/folders.h"
#include "os/resource_module.h"
#include "os/resource_url.h"
#include "profile/profile_element.h"
#include "profile_creation/template_profile.h"
#include "test_driver.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

namespace fs = std::filesystem;

// The template of new local profiles, byte for byte: ASCII, tab indents, CR LF line ends, no declaration and
// no line end after the last line.
constexpr std::string_view localTemplate =
    "<profiles>\r\n"
    "\t<profile name=\"New Profile\" profiletype=\"DESKTOP\" GUID=\"{cb10cb42-393e-4915-92d1-37c17809d5bc}\" "
    "maxlength=\"36\" notifybeforechange=\"true\" notifyafterchange=\"true\" notifyonload=\"false\">\r\n"
    "\t\t<properties>\r\n"
    "\t\t\t<property name=\"initial\" option=\"OPTIONAL\" status=\"OK\" persist=\"true\" type=\"CHAR\" "
    "access=\"READWRITE\" maxlength=\"1\" notifybeforechange=\"true\" notifyafterchange=\"true\">\r\n"
    "\t\t\t\t<value></value>\r\n"
    "\t\t\t</property>\r\n"
    "\t\t\t<property name=\"transfer_service\" option=\"REQUIRED\" status=\"OK\" persist=\"true\" "
    "type=\"OBJECT\" access=\"READWRITE\" notifybeforechange=\"true\" notifyafterchange=\"true\">\r\n"
    "\t\t\t\t<default progid=\"Quarrine.VarnoXBFTPService\" "
    "objectref=\"/casperon/services/service[@serviceID='%id%']\" fileref=\"\">ftp</default>\r\n"
    "\t\t\t\t<value progid=\"Quarrine.VarnoXBFTPService\" "
    "objectref=\"/casperon/services/service[@serviceID='%id%']\" fileref=\"\">ftp</value>\r\n"
    "\t\t\t</property>\r\n"
    "\t\t\t<property name=\"flow\" option=\"OPTIONAL\" status=\"OK\" persist=\"true\" type=\"OBJECT\" "
    "access=\"READWRITE\" notifybeforechange=\"true\" notifyafterchange=\"true\">\r\n"
    "\t\t\t\t<value progid=\"XBSDK.VarnoXBFlowHandler\" objectref=\"/casperon/flows/flow[@id='%id%']\" "
    "fileref=\"\"></value>\r\n"
    "\t\t\t</property>\r\n"
    "\t\t\t<property name=\"scandir\" option=\"OPTIONAL\" status=\"OK\" persist=\"true\" type=\"STRING\" "
    "access=\"READONLY\">\r\n"
    "\t\t\t\t<value></value>\r\n"
    "\t\t\t</property>\r\n"
    "\t\t</properties>\r\n"
    "\t</profile>\r\n"
    "</profiles>";

// The names come in document order, which the tests rely on when they compare whole lists or look
// at the first name. Only direct children of the profile's properties element count.
std::vector<std::string> PropertyNames(IXMLDOMNode* profile) {
    CComPtr<IXMLDOMNodeList> properties;
    EXPECT_EQ(profile->selectNodes(CComBSTR(u"properties/property/@name"), &properties), S_OK);
    std::vector<std::string> names;
    // Releasing the name after each round gives nextNode an empty pointer to fill. The list is
    // tested as well because a failed EXPECT does not stop the function, which would then use a
    // null list.
    for (CComPtr<IXMLDOMNode> name; properties && properties->nextNode(&name) == S_OK && name;
         name.Release()) {
        CComBSTR text;
        name->get_text(&text);
        names.push_back(text.utf8());
    }
    return names;
}

// An empty result can mean an empty value or none at all. The two differ in the check: a missing
// element makes selectSingleNode answer S_FALSE, which is recorded as a failure with the
// property's name.
std::string ValueOf(IXMLDOMNode* profile, const char* property) {
    CComPtr<IXMLDOMNode> value;
    const std::string path = std::string("properties/property[@name='") + property + "']/value";
    EXPECT_EQ(profile->selectSingleNode(CComBSTR(std::string_view(path)), &value), S_OK) << property;
    CComBSTR text;
    if (value)
        value->get_text(&text);
    return text.utf8();
}

// All template files of a test share one path. Writing it again between two uses shows whether a
// cache went back to the file or answered from what it had loaded.
class Templates : public UlvenicTest {
protected:
    // A template file of the test; its URL.
    std::u16string Write(const std::string& text) {
        // Binary mode keeps the bytes as given and trunc drops the earlier template. The stream is
        // a temporary, so it is closed at the end of this statement and the file is complete
        // before its name is returned.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return tessaly::com::toUtf16(file.string());
    }
    static std::string WithProfiles(const std::string& profiles) {
        return "<profiles>" + profiles + "</profiles>";
    }
    // A null maxlength leaves the attribute out, while "" writes it empty; the two are separate
    // cases for the reader. The texts are not escaped, so they must not contain quotes or markup.
    static std::string Profile(const char* type, const char* maxlength = nullptr) {
        std::string text = std::string("<profile name=\"T\" profiletype=\"") + type + "\"";
        if (maxlength)
            text += std::string(" maxlength=\"") + maxlength + "\"";
        return text + "><properties/></profile>";
    }

    // Must stay above file, whose initialiser asks this folder for its path; members are
    // initialised in the order of their declaration.
    tessaly::os::PrivateTempFolder temp;
    fs::path file = temp.path() / "template.xml";
};

TEST_F(Templates, ResourceOneHundredSixIsTheLocalTemplate) {
    const std::string url = std::string("res://") + ULVENIC_LIBRARY + "/xml/106";
    // A comparison of whole strings, so a changed tab, CR LF or trailing line end in the resource
    // fails as much as a changed attribute.
    EXPECT_EQ(tessaly::os::loadResourceUrl(url), localTemplate) << "read out of the library's file";
    const tessaly::os::Resource resource =
        tessaly::os::ResourceModule::open(ULVENIC_LIBRARY)->load("XML", 106);
    EXPECT_EQ(resource.language, 1033);
    // Resources are found by name as well as by number.
    const tessaly::os::Resource schema =
        tessaly::os::ResourceModule::open(ULVENIC_LIBRARY)->load("XML", "IDR_XML_SCHEMA");
    // The declaration has 38 characters and its CR LF makes 40. Unlike the local template, the
    // schema does begin with a declaration.
    EXPECT_EQ(std::string(schema.data.substr(0, 40)), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    EXPECT_NE(schema.data.find("elementFormDefault=\"qualified\""), std::string::npos);
}

TEST_F(Templates, TheLocalTemplateUrlNamesThisModule) {
    const CComBSTR url = GetLocalTemplateUrl();
    // The expected URL is built from the module that is running, not from ULVENIC_LIBRARY as in
    // the test above.
    EXPECT_EQ(url.utf8(), "res://" + tessaly::os::currentModuleFileName() + "/xml/106");
    CComPtr<IXMLDOMNode> profile;
    LONG longest = 0;
    ASSERT_TRUE(LoadTemplateProfile(url.view(), qvrProfileType_Desktop, &profile, &longest));
    EXPECT_EQ(longest, 36);
    EXPECT_EQ(ProfileAttribute(profile, u"name").utf8(), "New Profile");
    EXPECT_EQ(ProfileAttribute(profile, u"GUID").utf8(), "{cb10cb42-393e-4915-92d1-37c17809d5bc}");
    EXPECT_EQ(ProfileAttribute(profile, u"notifyonload").utf8(), "false");
    EXPECT_EQ(ProfileAttribute(profile, u"opcode").utf8(), "") << "local profiles have no opcode";
    EXPECT_EQ(PropertyNames(profile),
              (std::vector<std::string>{"initial", "transfer_service", "flow", "scandir"}));
    EXPECT_EQ(ValueOf(profile, "transfer_service"), "ftp");
    EXPECT_EQ(ValueOf(profile, "initial"), "");
    EXPECT_EQ(ValueOf(profile, "flow"), "");
    EXPECT_EQ(ValueOf(profile, "scandir"), "");
    CComPtr<IXMLDOMNode> defaultValue;
    // The predicates work in turn: the first child element is taken, then it must be called
    // default. A default placed after the value would not match, as it would with default[1].
    ASSERT_EQ(
        profile->selectSingleNode(
            CComBSTR(u"properties/property[@name='transfer_service']/*[1][name()='default']"), &defaultValue),
        S_OK)
        << "the default comes before the value";
    EXPECT_EQ(ProfileAttribute(defaultValue, u"progid").utf8(), "Quarrine.VarnoXBFTPService");
}

TEST_F(Templates, ADriversTemplatesThroughItsResourceUrl) {
    CComPtr<IVarnoXBCopierInternal> driver;
    ASSERT_EQ(CreateTestDriver(&driver), S_OK);
    // The suffix and the type are good here, so the missing out pointer alone causes the failure.
    EXPECT_EQ(driver->GetResourceUrl(CComBSTR(u"-EMBED"), CComBSTR(u"xml"), nullptr), E_POINTER);
    for (const char16_t* suffix : {u"-EMBED", u"-LINK"}) {
        CComBSTR url;
        ASSERT_EQ(driver->GetResourceUrl(CComBSTR(suffix), CComBSTR(u"xml"), &url), S_OK);
        // rfind from position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(url.utf8().rfind("res://", 0), 0u) << url.utf8();
        // The resource name starts with a quotation mark before the brace. The search ends at the
        // closing brace, so what follows it in the name is left open.
        EXPECT_NE(url.utf8().find("/xml/\"{2D4B7E10-9A63-4F0C-8E51-17C26B93A40F}"), std::string::npos)
            << url.utf8();
        CComPtr<IXMLDOMNode> profile;
        LONG longest = 0;
        ASSERT_TRUE(LoadTemplateProfile(url.view(), qvrProfileType_Desktop, &profile, &longest))
            << url.utf8();
        EXPECT_EQ(longest, 36);
        EXPECT_EQ(ProfileAttribute(profile, u"opcode").utf8(), "ADD");
        EXPECT_EQ(ValueOf(profile, "directory"), "uri:scan/qvr@@f=@h=");
        const std::vector<std::string> names = PropertyNames(profile);
        // The first property differs between the two, "link" against "host", which shows that each
        // suffix leads to a template of its own.
        EXPECT_EQ(names.front(), std::u16string_view(suffix) == u"-LINK" ? "link" : "host");
        // A null element pointer is allowed: the caller may want the length only.
        EXPECT_FALSE(LoadTemplateProfile(url.view(), qvrProfileType_Email, nullptr, &longest))
            << "the drivers' templates have only a DESKTOP profile";
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151006", "0x82151007"}));
    }
}

TEST_F(Templates, MaxLengthIsItsLeadingDigitsOrTheDefault) {
    // Reading stops at the first character that is no digit, so "12x" gives 12 and "-5" has no
    // digits at all. Zero counts like a missing value and gives 9999. That default is no ceiling,
    // as 99999 passes unchanged, but a number too large for a LONG stops at 2147483647.
    const struct {
        const char* maxlength;
        LONG longest;
    } rows[] = {{"36", 36},   {"0", 9999},      {nullptr, 9999},
                {"", 9999},   {"abc", 9999},    {"12x", 12},
                {"-5", 9999}, {"99999", 99999}, {"99999999999999999999", 2147483647}};
    for (const auto& row : rows) {
        const std::u16string url = Write(WithProfiles(Profile("DESKTOP", row.maxlength)));
        // Starting at 0, which no row expects, shows that the call really sets the length.
        LONG longest = 0;
        ASSERT_TRUE(LoadTemplateProfile(url, qvrProfileType_Desktop, nullptr, &longest));
        EXPECT_EQ(longest, row.longest) << (row.maxlength ? row.maxlength : "none");
    }
}

TEST_F(Templates, EachFailureIsReportedAndAnswersFalse) {
    // The first code tells the cause: 0x82151005 when the text cannot be loaded or parsed,
    // 0x82151006 when it has no profile of the type. 0x82151007 follows in both cases. The type is
    // compared with its case, so "desktop" does not serve for DESKTOP.
    const struct {
        const char* name;
        std::string text; // empty: no file
        std::vector<std::string> reported;
    } rows[] = {{"no file", "", {"0x82151005", "0x82151007"}},
                {"not XML", "<profiles>", {"0x82151005", "0x82151007"}},
                {"no profile of the type", WithProfiles(Profile("EMAIL")), {"0x82151006", "0x82151007"}},
                {"type in other case", WithProfiles(Profile("desktop")), {"0x82151006", "0x82151007"}}};
    for (const auto& row : rows) {
        // Removes what the row before wrote, so a row without text really has no file.
        fs::remove(file);
        const std::u16string url = row.text.empty() ? tessaly::com::toUtf16(file.string()) : Write(row.text);
        CComPtr<IXMLDOMNode> profile;
        LONG longest = 0;
        EXPECT_FALSE(LoadTemplateProfile(url, qvrProfileType_Desktop, &profile, &longest)) << row.name;
        EXPECT_FALSE(profile) << row.name;
        // The length is set to the default even when the call fails, so callers never see the 0
        // they passed in.
        EXPECT_EQ(longest, 9999) << row.name;
        EXPECT_EQ(ErrorCodes(), row.reported) << row.name;
    }
    LONG longest = 0;
    // A missing resource is reported just like a missing file.
    EXPECT_FALSE(LoadTemplateProfile(u"res://" + tessaly::com::toUtf16(tessaly::os::currentModuleFileName()) +
                                         u"/xml/107",
                                     qvrProfileType_Desktop, nullptr, &longest))
        << "a resource that is not there";
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151005", "0x82151007"}));
}

TEST_F(Templates, AFailedLoadFailsThatUseOnlyAndIsNotKept) {
    // Nothing is read yet: the file does not exist at this point and the constructor still
    // succeeds. The first use does the loading.
    CTemplateCache cache(tessaly::com::toUtf16(file.string()));
    // Written out as try and catch because the HRESULT inside the exception is checked too, which
    // EXPECT_THROW cannot do.
    try {
        cache.MaxNameLength(qvrProfileType_Desktop);
        ADD_FAILURE() << "no template yet";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), TLB_QVR_E_XML_ERR);
    }
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151005", "0x82151007"}));
    Write(WithProfiles(Profile("DESKTOP", "20")));
    EXPECT_EQ(cache.MaxNameLength(qvrProfileType_Desktop), 20) << "the next use loads again";
    Write(WithProfiles(Profile("DESKTOP", "30")));
    // The file now says 30, so 20 can only come from the load before.
    EXPECT_EQ(cache.MaxNameLength(qvrProfileType_Desktop), 20) << "a good load is kept";
}

TEST_F(Templates, FirstUsesAtOnceAllSeeOneLoad) {
    // The file has to be there before the threads start; otherwise an early one would throw, and
    // an exception leaving a thread ends the program.
    Write(WithProfiles(Profile("DESKTOP", "20")));
    CTemplateCache cache(tessaly::com::toUtf16(file.string()));
    std::vector<std::thread> users;
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock.
    std::vector<CComPtr<IXMLDOMNode>> copies(8);
    for (std::size_t i = 0; i < copies.size(); ++i)
        users.emplace_back([&, i] { copies[i] = cache.CopyOfElement(qvrProfileType_Desktop); });
    // Joining comes before the file is changed and before the copies are read; until then a thread
    // could still be loading or storing.
    for (std::thread& user : users)
        user.join();
    Write(WithProfiles(Profile("DESKTOP", "30")));
    for (const CComPtr<IXMLDOMNode>& copy : copies)
        EXPECT_EQ(ProfileAttribute(copy, u"maxlength").utf8(), "20");
    // A load at this point would give 30.
    EXPECT_EQ(cache.MaxNameLength(qvrProfileType_Desktop), 20);
}

TEST_F(Templates, TheCacheKeepsEachTypeApart) {
    Write(WithProfiles(Profile("DESKTOP", "20")));
    CTemplateCache cache(tessaly::com::toUtf16(file.string()));
    const CComPtr<IXMLDOMNode> desktop = cache.CopyOfElement(qvrProfileType_Desktop);
    EXPECT_EQ(ProfileAttribute(desktop, u"profiletype").utf8(), "DESKTOP");
    // DESKTOP is loaded by now, but the file has no EMAIL profile, so this type fails by itself.
    EXPECT_THROW(cache.CopyOfElement(qvrProfileType_Email), tessaly::com::ComError)
        << "another type is not answered with the DESKTOP profile";
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151006", "0x82151007"}));

    // Both types are in the file now, and DESKTOP has a new length. EMAIL is read from this text
    // because its failure was not kept, while DESKTOP still answers 20.
    Write(WithProfiles(Profile("DESKTOP", "30") + Profile("EMAIL", "12")));
    EXPECT_EQ(ProfileAttribute(cache.CopyOfElement(qvrProfileType_Email), u"profiletype").utf8(), "EMAIL");
    EXPECT_EQ(cache.MaxNameLength(qvrProfileType_Email), 12);
    EXPECT_EQ(cache.MaxNameLength(qvrProfileType_Desktop), 20) << "DESKTOP stays as first loaded";

    const CComPtr<IXMLDOMNode> again = cache.CopyOfElement(qvrProfileType_Desktop);
    // Both copies are held at once, so different addresses do mean different nodes. A caller can
    // rename or append its copy without touching the next one's.
    EXPECT_NE(again.p, desktop.p) << "each use gets a copy of its own";
    CComPtr<IXMLDOMNode> parent;
    // The copy has no parent, so it can be appended elsewhere without being taken out of a tree
    // first.
    EXPECT_EQ(again->get_parentNode(&parent), S_FALSE);
}

} // namespace
} // namespace ulvenic::testing
