// Selection in both languages, with the expressions the system's components use.
#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/error.h"
#include "xml/node_list.h"
#include "xml/xpath_literal.h"

namespace tessaly::xml {
namespace {

// Runs a table of expressions against four sample documents and checks how many nodes each finds,
// and for some also the text of the first. Each table row becomes one test, which loads its
// document, binds two prefixes, sets the language, finds the context node and then selects from it
// with both selectNodes and selectSingleNode. The remaining tests cover expressions that must
// throw, prefixes without a binding, and the quoting of text put into an expression. The expected
// counts depend on the exact content of the documents, so a change to one means checking the rows
// that use it.
constexpr const char* kApplication = R"(<casperon version="8.3">
  <profiledata>
    <profile name="Scan" GUID="{cb10cb42-393e-4915-92d1-37c17809d5bc}">
      <properties>
        <property name="port" type="INTEGER"><value>4687</value></property>
        <property name="initial" persist="false"><value>S</value><default>S</default></property>
      </properties>
    </profile>
  </profiledata>
  <services priority="-30">
    <properties>
      <property name="adapters"><value progid="XBSDK.VarnoXBAdapters.1">nics</value></property>
    </properties>
    <service serviceID="ftp" name="ftp"><users><user name="bob"/></users>
      <events removeonsave="true"><event iid="{01D74943-7FAC-4137-8C2B-EE5B424C0BB8}">
        <registration type="GIT" objref="12">5</registration>
        <registration type="GIT" objref="12">7</registration>
        <registration type="GIT" objref="13">9</registration>
      </event></events>
    </service>
  </services>
  <copiers name="main"/>
  <copierdata>
    <copier ip="10.0.0.5"><profiles>
      <profile name="Scan" opcode="NOOP" profiletype="DESKTOP"><properties>
        <property name="link"><value>Scan</value></property>
        <property name="flow" access="LINKED"><value>flow</value></property>
      </properties></profile>
      <profile name="Other" opcode="ADD" profiletype="DESKTOP"><properties/></profile>
      <profile name="Mail" opcode="UPDATE" profiletype="EMAIL"><properties/></profile>
    </profiles></copier>
  </copierdata>
</casperon>)";

// The ftp prefix is declared here but not among the selection namespaces of the table test. The
// XPath row for USER therefore compares local-name() and namespace-uri() instead of writing
// ftp:USER.
constexpr const char* kCopierPage = R"(<?xml version="1.0" encoding="UTF-8"?>
<COPIER halvern="open" halvernver="1.5" xmlns:ftp="urn:ftp-login">
  <HTTPPROFILE>
    <ADD url="profile/add" action="post"><PROFILENAME name="n"/><ftp:USER name="u"/></ADD>
    <UPDATE url="profile/update" action="post"/>
  </HTTPPROFILE>
  <HTTPHELP>
    <LOCATION><COUNTRYCODE>FR</COUNTRYCODE><LANGCODE>fr</LANGCODE><HELPNAME>help_fr.html</HELPNAME></LOCATION>
    <LOCATION><COUNTRYCODE>US</COUNTRYCODE><LANGCODE>en</LANGCODE><HELPNAME>help_us.html</HELPNAME></LOCATION>
  </HTTPHELP>
</COPIER>)";

// Each response pairs a request with a value as siblings, so the rows find a request by its text,
// step up with "..", and go down into the value beside it. Only get_informationResponse carries
// the mfp prefix, which is why "//mfp:*" finds 1 node.
constexpr const char* kResponse =
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:mfp="urn:device">
 <SOAP-ENV:Body><mfp:get_informationResponse><responses>
  <response><request>/system-status/device/machine-config</request>
   <value><machine-config><modelName>MX-1</modelName><location><address>Hall</address></location></machine-config></value></response>
  <response><request>/system-status/device/httpProfile</request>
   <value><httpProfile><profile-add><param-name><ftp-username>u</ftp-username></param-name></profile-add>
   <profile-update><url>prof.html</url></profile-update></httpProfile></value></response>
 </responses></mfp:get_informationResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)";

// The default namespace on add_profile also covers the unprefixed elements inside it, such as
// profile and fullName. The Pattern rows reach them by plain name, while the same plain name in
// XPath finds nothing.
constexpr const char* kMessages = R"(<?xml version="1.0" encoding="utf-8"?>
<SOAP_MSGS><URL>MfpWebServices/profile-mgmt2.asmx</URL><DESKTOP>
 <ADD><VERB>POST</VERB><POSTING_HEADER name="SOAPAction" value="urn:pm#add_profile"/>
  <soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>
   <add_profile xmlns="urn:pm/Schemas/ProfileManagement/Ver/1.1" generic="1.0"><profile>
    <fullName/><displayName/><initial/><host/></profile></add_profile>
  </soap:Body></soap:Envelope></ADD>
</DESKTOP></SOAP_MSGS>)";

// One row of the table. A null firstText skips the text check and the comparison of the two calls'
// first nodes, so those rows check only the count and whether a single node is found.
struct Case {
    const char* fixture;
    SelectionLanguage language;
    const char* context; // XPath from the document to the context node; empty: the document
    const char* expression;
    std::size_t count;
    const char* firstText; // text of the first node found, or null
};

// GoogleTest uses this to print the row of a failing test; without it the parameter would appear
// as raw bytes. It has to stay in the namespace of Case to be found.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << (c.language == SelectionLanguage::XPath ? "XPath " : "default ") << c.expression;
}

constexpr auto XPath = SelectionLanguage::XPath;
constexpr auto Pattern = SelectionLanguage::Pattern;

// The longest union row works out like this: the element with persist='false' is the property
// "initial", and its descendants are value and default. Their text nodes are both "S", the parents
// of those are value and default again, and the name() test drops default, which leaves 1 node
// with text "S". In the "../../../copier" row the steps go from profile to profiles, copier and
// copierdata, then down to the one copier.
const Case kCases[] = {
    // The application document, in XPath.
    {kApplication, XPath, "", "/casperon/copiers[@name=\"main\"]", 1, nullptr},
    {kApplication, XPath, "", "/casperon/services", 1, nullptr},
    {kApplication, XPath, "", "casperon", 1, nullptr},
    {kApplication, XPath, "", "casperon/services/service[@name='ftp']/users/user[@name='bob']", 1, nullptr},
    {kApplication, XPath, "", "casperon/services/service[@name='ftp']/users/user[@name='eve']", 0, nullptr},
    {kApplication, XPath, "/casperon/services/properties", "property[@name='adapters']/value", 1, "nics"},
    {kApplication, XPath, "//event", "registration[@type='GIT'][text()=7]", 1, "7"},
    {kApplication, XPath, "//event", "registration[@type='GIT'][position()=3]", 1, "9"},
    {kApplication, XPath, "//event", "registration[@objref='12']", 2, "5"},
    {kApplication, XPath, "//service", "events", 1, nullptr},
    {kApplication, XPath, "//events", "event[@iid='{01D74943-7FAC-4137-8C2B-EE5B424C0BB8}']", 1, nullptr},
    {kApplication, XPath, "/casperon",
     "(//*[@persist='false']|//*[@persist='false']//*)/text()/parent::node()[name()!='default']", 1, "S"},
    {kApplication, XPath, "/casperon", "//*[@removeonsave='true']", 1, nullptr},
    {kApplication, XPath, "/casperon", "self::node()", 1, nullptr},
    {kApplication, XPath, "/casperon", "@version", 1, "8.3"},
    {kApplication, XPath, "//copier/profiles/profile",
     "properties/property[@name='flow'and @access='LINKED']", 1, "flow"},
    {kApplication, XPath, "//copier/profiles/profile", "properties/property[@access='LINKED']", 1, nullptr},
    {kApplication, XPath, "//copier/profiles/profile", "../../../copier", 1, nullptr},
    {kApplication, XPath, "//copier/profiles", "profile[@opcode !='NOOP' and @profiletype='DESKTOP']", 1,
     nullptr},
    {kApplication, XPath, "//copier/profiles", "profile[@opcode !='ADD' and @profiletype='DESKTOP']", 1,
     nullptr},
    {kApplication, XPath, "//copier/profiles", "profile[@opcode='ADD' and @profiletype='DESKTOP']", 1,
     nullptr},
    {kApplication, XPath, "/casperon",
     "//copier/profiles/profile/properties/property[@name='link']/value[.='Scan']/parent::node()/"
     "parent::node()"
     "/parent::node()",
     1, nullptr},
    {kApplication, XPath, "/casperon/profiledata/profile", "properties/property [@name='port']/value", 1,
     "4687"},
    {kApplication, XPath, "",
     "/casperon/profiledata/profile[@name='Scan']/properties/property[@name = \"port\"]", 1, "4687"},
    // The copier's description page, in XPath.
    {kCopierPage, XPath, "/COPIER",
     "HTTPPROFILE/ADD/*[local-name()='USER' and namespace-uri()='urn:ftp-login' ]", 1, nullptr},
    {kCopierPage, XPath, "/COPIER", "HTTPHELP/LOCATION[COUNTRYCODE='FR' and LANGCODE='fr' ]/HELPNAME", 1,
     "help_fr.html"},
    {kCopierPage, XPath, "", "//COPIER/HTTPPROFILE/UPDATE", 1, nullptr},
    {kCopierPage, XPath, "/COPIER", "HTTPPROFILE/ADD/*", 2, nullptr},
    // The device web service's answer and the SOAP messages, in the default language.
    {kResponse, Pattern, "",
     "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/request[text()="
     "\"/system-status/device/machine-config\"]/../value/machine-config/modelName",
     1, "MX-1"},
    {kResponse, Pattern, "",
     "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/request[text()="
     "\"/system-status/device/httpProfile\"]/../value/httpProfile/profile-update/url",
     1, "prof.html"},
    {kResponse, Pattern, "",
     "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/request[text()="
     "\"/system-status/device/httpProfile\"]/../value/httpProfile/profile-add/param-name/ftp-username",
     1, "u"},
    {kResponse, Pattern, "",
     "/mfp-description/variables/variable/name[text()=\"halvernver\"]/../values/value", 0, nullptr},
    {kResponse, Pattern, "", "//mfp:*", 1, nullptr},
    {kResponse, XPath, "", "/SOAP-ENV:Envelope", 1, nullptr}, // bound through the selection namespaces
    {kMessages, Pattern, "", "//SOAP_MSGS/URL", 1, "MfpWebServices/profile-mgmt2.asmx"},
    {kMessages, Pattern, "", "//SOAP_MSGS/DESKTOP/ADD/VERB", 1, "POST"},
    {kMessages, Pattern, "", "//SOAP_MSGS/DESKTOP/ADD/POSTING_HEADER", 1, nullptr},
    {kMessages, Pattern, "", "//SOAP_MSGS/DESKTOP/ADD/soap:Envelope", 1, nullptr},
    {kMessages, Pattern, "//SOAP_MSGS/DESKTOP/ADD/soap:Envelope", "soap:Body/add_profile/profile/fullName", 1,
     nullptr},
    {kMessages, Pattern, "//SOAP_MSGS/DESKTOP/ADD/soap:Envelope", "soap:Body/delete_profile/id", 0, nullptr},
    {kMessages, Pattern, "//SOAP_MSGS/DESKTOP/ADD", "POSTING_HEADER/@value", 1, "urn:pm#add_profile"},
    // Unprefixed names match default-namespace elements only in the default language.
    {kMessages, XPath, "", "//add_profile", 0, nullptr},
    {kMessages, XPath, "", "//*[local-name()='add_profile']", 1, nullptr},
    {kApplication, Pattern, "", "casperon/profiledata/profile/properties/property [@name='port']/value", 1,
     "4687"},
};

class SelectionCase : public ::testing::TestWithParam<Case> {};

TEST_P(SelectionCase, SelectsWhatTheComponentsExpect) {
    const Case& c = GetParam();
    Document d;
    ASSERT_TRUE(d.loadXml(c.fixture)) << d.parseError().reason;
    // Set for every row, though only some use a prefix. XPath takes its prefixes from here and not
    // from the document's own declarations. The two bindings use different quote marks, so both
    // forms are read.
    d.setSelectionNamespaces(
        "xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/' xmlns:mfp=\"urn:device\"");
    Node context = d.node();
    // Must come before the context look-up, because the context path is read in the row's own
    // language. One Pattern row has a context ending in soap:Envelope, a prefix not bound above,
    // which XPath would refuse.
    d.setSelectionLanguage(c.language);
    // An empty path leaves the document node as the context.
    if (*c.context) {
        // Takes the first match only. "//copier/profiles/profile" fits three profiles, and the
        // rows that use it start from "Scan", the only one with properties of its own.
        context = d.node().selectSingleNode(c.context);
        ASSERT_TRUE(context) << c.context;
    }
    const NodeList found = context.selectNodes(c.expression);
    // For example, "registration[@objref='12']" finds the two registrations with texts 5 and 7 and
    // leaves out the one with objref 13.
    EXPECT_EQ(found.size(), c.count);
    const Node single = context.selectSingleNode(c.expression);
    // The single look-up must give a null node exactly when the count is 0, without throwing.
    EXPECT_EQ(static_cast<bool>(single), c.count > 0);
    // A missing node has already been reported above, so it is not read here.
    if (c.firstText && single) {
        // The text of an element includes that of its descendants: the property "port" gives
        // "4687" from its value child.
        EXPECT_EQ(single.text(), c.firstText);
        EXPECT_EQ(found.at(0), single);
    }
}

INSTANTIATE_TEST_SUITE_P(ComponentExpressions, SelectionCase, ::testing::ValuesIn(kCases));

class InvalidExpression : public ::testing::TestWithParam<std::tuple<SelectionLanguage, const char*>> {};

// An expression that cannot be evaluated to nodes must throw from both calls, with a code and a
// message that is not empty.
TEST_P(InvalidExpression, IsAnErrorWithAReason) {
    Document d;
    ASSERT_TRUE(d.loadXml(kApplication));
    d.setSelectionLanguage(std::get<0>(GetParam()));
    const char* expression = std::get<1>(GetParam());
    for (const bool single : {true, false}) {
        try {
            if (single) {
                d.node().selectSingleNode(expression);
            } else {
                d.node().selectNodes(expression);
            }
            // Reached only if the call returned. It records the failure and lets the loop go on to
            // the other call.
            ADD_FAILURE() << "no error for " << expression;
        } catch (const Error& e) {
            // Two codes are accepted because the list mixes broken syntax, such as "casperon[",
            // with "count(//profile)", which is well formed in XPath but gives a number.
            EXPECT_TRUE(e.code() == Errc::InvalidExpression || e.code() == Errc::NotNodeSet) << expression;
            // The conversion to std::string compares the characters; two plain char pointers would
            // be compared by address.
            EXPECT_NE(std::string(e.what()), "") << expression;
        }
    }
}

// Combine pairs each of the 2 languages with each of the 11 expressions, which makes 22 tests.
INSTANTIATE_TEST_SUITE_P(
    BothLanguages, InvalidExpression,
    ::testing::Combine(::testing::Values(SelectionLanguage::XPath, SelectionLanguage::Pattern),
                       ::testing::Values("", "casperon[", "//[", "casperon]]", "@name='x", "count(", "1 +",
                                         "casperon/@", "count(//profile)", "unknown-function()", "a b")));

TEST(SelectionTest, ExpressionsWithNulAreRefused) {
    Document d;
    ASSERT_TRUE(d.loadXml("<users><user name='a'/><user name='b'/></users>"));
    for (const auto language : {SelectionLanguage::XPath, SelectionLanguage::Pattern}) {
        d.setSelectionLanguage(language);
        // The length is given because a plain C string would end at the NUL. 18 is 6 for "//user",
        // 1 for the NUL and 11 for the predicate. An engine that stopped at the NUL would see
        // "//user" and return both users instead of an error.
        EXPECT_THROW(d.node().selectNodes(std::string("//user\0[@name='a']", 18)), Error);
    }
}

TEST(SelectionTest, UndeclaredPrefixIsAnErrorInXPath) {
    Document d;
    ASSERT_TRUE(d.loadXml(kResponse));
    d.setSelectionLanguage(SelectionLanguage::XPath);
    // The document declares SOAP-ENV itself, but no selection namespaces are set here, so the
    // prefix is unknown to XPath. The table has the same expression with the binding, where it
    // finds 1 node.
    EXPECT_THROW(d.node().selectSingleNode("/SOAP-ENV:Envelope"), Error);
    // A binding with no prefix after the colon is refused as well.
    EXPECT_THROW(d.setSelectionNamespaces("xmlns:='x'"), Error);
}

// XPath 1.0 literals have no escape character, so the quoting picks a quote mark that the text
// does not contain, and falls back on concat() when it contains both.
TEST(SelectionTest, QuotedLiteralsKeepOutsideTextInert) {
    EXPECT_EQ(quoteXPathLiteral("plain"), "'plain'");
    EXPECT_EQ(quoteXPathLiteral("it's"), "\"it's\"");
    EXPECT_EQ(quoteXPathLiteral(""), "''");
    // The text is cut at each single quote: a, then b"c, then nothing. Each piece goes in single
    // quotes and each cut becomes "'" in double quotes; the empty piece at the end is left out.
    EXPECT_EQ(quoteXPathLiteral("a'b\"c'"), "concat('a', \"'\", 'b\"c', \"'\")");
    // The UTF-16 overload follows the same rule.
    EXPECT_EQ(quoteXPathLiteral(u"x'\"y"), u"concat('x', \"'\", '\"y')");

    Document d;
    // The parser turns &quot; into a double quote, so the first user's name contains both kinds
    // and needs the concat() form.
    ASSERT_TRUE(d.loadXml(R"(<users><user name="o'neil &quot;x&quot;"/><user name="bob"/></users>)"));
    d.setSelectionLanguage(SelectionLanguage::XPath);
    // The last two names look like expression syntax. Pasted between plain single quotes, the
    // third would give [@name='' or '1'='1'], which is true for both users; quoted, it is compared
    // as a name and finds 0.
    for (const std::string name : {"o'neil \"x\"", "bob", "' or '1'='1", "\"] | //* | x[\""}) {
        const NodeList found = d.node().selectNodes("users/user[@name=" + quoteXPathLiteral(name) + "]");
        const bool exists = name == "bob" || name == "o'neil \"x\"";
        EXPECT_EQ(found.size(), exists ? 1u : 0u) << name;
    }
}

} // namespace
} // namespace tessaly::xml
