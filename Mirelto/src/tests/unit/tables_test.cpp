// The rules of the driver template that are tables: host values by mode, the answers to a failed address
// change, help files by language, the keywords and conversions of property elements, and the properties
// stylesheet.
#include <gtest/gtest.h>

#include "com/comvariant.h"
#include "driver/address_failures.h"
#include "driver/host_identity.h"
#include "driver/properties_stylesheet.h"
#include "driver/property_template.h"
#include "messaging/operation_keywords.h"
#include "xml/dom.h"
#include "xml_page_driver/mirelto.h"

namespace mirelto {
namespace {

// The checks are EXPECT and not ASSERT, so a text that does not parse marks the test as failed but
// still returns the document, and the caller goes on with an empty tree.
CComPtr<IXMLDOMDocument> Parsed(std::string_view xml) {
    CComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(CComBSTR(xml), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE) << xml;
    return document;
}

// selectSingleNode answers S_FALSE when nothing matches, so comparing with S_OK also proves that
// the node exists. On a mismatch the returned pointer is null.
CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, std::string_view xpath) {
    CComPtr<IXMLDOMNode> found;
    EXPECT_EQ(node->selectSingleNode(CComBSTR(xpath), &found), S_OK) << xpath;
    return found;
}

// Writes a variant as "<type number>:<text>", so that one string comparison covers both type and
// value: a VT_I4 of 42 shows as "3:42" and a VT_BSTR of "a b" as "8:a b".
std::string Shown(const VARIANT& value) {
    CComVariant text;
    // The conversion below would turn an empty variant into an empty string and would ask an
    // object for its default property, so both kinds are named before it is reached.
    if (value.vt == VT_EMPTY)
        return "empty";
    if (value.vt == VT_DISPATCH)
        return value.pdispVal ? "object" : "null object";
    // With flags of 0 a VT_BOOL converts to "0" or "-1" and not to a word, which is why a false
    // default stands as "11:0" in the tables. The type number printed is that of the original
    // value, not of the converted text.
    VariantChangeType(&text, &value, 0, VT_BSTR);
    return std::to_string(value.vt) + ":" + CComBSTR(tessaly::com::view(text.bstrVal)).utf8();
}

// In IP mode the address is given. In DNS mode it is the domain name, or the plain host name when
// the domain name is empty, or the address after all when the host has a static IP. The previous
// value follows the same choice among the prev fields.
TEST(HostValues, EachModeNamesThisPcAsTheCopierReachesIt) {
    // Each name and address field has its own text, so a rule that picked the wrong field cannot
    // match a row by chance. The two ports are equal, but no row looks at them.
    QVR::HostIdentity host{.hostid = "id",
                           .hostip = "192.0.2.10",
                           .prevhostip = "192.0.2.9",
                           .hostname = "desk",
                           .prevhostname = "olddesk",
                           .hostdomainname = "desk.lan",
                           .prevhostdomainname = "olddesk.lan",
                           .port = "4687",
                           .prevport = "4687"};
    QVR::HostIdentity bare = host;
    // Both domain names are emptied, since the current and the previous value each fall back on
    // their own: to "desk" and to "olddesk".
    bare.hostdomainname = bare.prevhostdomainname = "";
    QVR::HostIdentity fixed = host;
    fixed.staticIP = true;
    const struct {
        const QVR::HostIdentity* identity;
        // A plain LONG, so that a row can also pass 5, a mode that is neither of the two named
        // ones.
        LONG mode;
        const char* value;
        const char* previous;
    } rows[] = {{&host, qvrHostAddressingMode_IP, "192.0.2.10", "192.0.2.9"},
                {&host, qvrHostAddressingMode_DnsName, "desk.lan", "olddesk.lan"},
                {&bare, qvrHostAddressingMode_DnsName, "desk", "olddesk"},
                {&fixed, qvrHostAddressingMode_DnsName, "192.0.2.10", "192.0.2.9"},
                {&host, 5, "", "olddesk.lan"}};
    // For mode 5 the two functions part: the current value is empty, while the previous value is
    // still the previous domain name, "olddesk.lan".
    for (const auto& row : rows) {
        EXPECT_EQ(QVR::HostValueFor(row.mode, *row.identity), row.value) << row.mode;
        EXPECT_EQ(QVR::PreviousHostValueFor(row.mode, *row.identity), row.previous) << row.mode;
    }
}

// A validation failure is mapped to two codes, the one that is reported and the one the call
// returns. Four codes about the address itself pass through unchanged in both mappings. Codes
// without a meaning of their own, such as E_NOTIMPL, are reported as
// TLB_QVR_E_UNEXPECTEDVALIDATIONERR and returned as E_FAIL.
TEST(AddressFailures, EachValidationFailureIsReportedAndAnsweredItsWay) {
    const struct {
        HRESULT failure;
        // Index 0 is the reported code and index 1 the returned one, here for a change of the
        // address; name below holds the same pair for a change of the DNS name.
        HRESULT address[2];
        HRESULT name[2];
    } rows[] = {
        {TLB_QVR_E_INVALIDIPFORMAT,
         {TLB_QVR_E_INVALIDIPFORMAT, TLB_QVR_E_INVALIDIPFORMAT},
         {TLB_QVR_E_INVALIDIPFORMAT, TLB_QVR_E_INVALIDIPFORMAT}},
        {TLB_QVR_E_IPUNREACHABLE,
         {TLB_QVR_E_IPUNREACHABLE, TLB_QVR_E_IPUNREACHABLE},
         {TLB_QVR_E_IPUNREACHABLE, TLB_QVR_E_IPUNREACHABLE}},
        {TLB_QVR_E_IPNOTSAMEDEVICE,
         {TLB_QVR_E_IPNOTSAMEDEVICE, TLB_QVR_E_IPNOTSAMEDEVICE},
         {TLB_QVR_E_IPNOTSAMEDEVICE, TLB_QVR_E_IPNOTSAMEDEVICE}},
        {TLB_QVR_E_IPNOTOFTHISTYPE,
         {TLB_QVR_E_IPNOTOFTHISTYPE, TLB_QVR_E_IPNOTOFTHISTYPE},
         {TLB_QVR_E_IPNOTOFTHISTYPE, TLB_QVR_E_IPNOTOFTHISTYPE}},
        {TLB_QVR_E_NONETWORK,
         {TLB_QVR_E_NONETWORK, TLB_QVR_E_NONETWORK},
         {TLB_QVR_E_UNEXPECTEDVALIDATIONERR, E_FAIL}},
        {E_INVALIDARG, {TLB_QVR_E_BLANKIP, E_INVALIDARG}, {TLB_QVR_E_INVALIDDNS, E_INVALIDARG}},
        {E_NOTIMPL, {TLB_QVR_E_UNEXPECTEDVALIDATIONERR, E_FAIL}, {TLB_QVR_E_UNEXPECTEDVALIDATIONERR, E_FAIL}},
        {E_FAIL, {TLB_QVR_E_UNEXPECTEDVALIDATIONERR, E_FAIL}, {TLB_QVR_E_UNEXPECTEDVALIDATIONERR, E_FAIL}},
    };
    for (const auto& row : rows) {
        // The same failure goes through both mappings, so a row shows where they differ.
        // E_INVALIDARG is returned as it is by both, but is reported as TLB_QVR_E_BLANKIP for an
        // address and as TLB_QVR_E_INVALIDDNS for a name. TLB_QVR_E_NONETWORK passes through for
        // an address and becomes the unexpected error for a name.
        const QVR::AddressFailure address = QVR::MapAddressFailure(row.failure);
        const QVR::AddressFailure name = QVR::MapDnsNameFailure(row.failure);
        EXPECT_EQ(address.reported, row.address[0]) << std::hex << row.failure;
        EXPECT_EQ(address.returned, row.address[1]) << std::hex << row.failure;
        EXPECT_EQ(name.reported, row.name[0]) << std::hex << row.failure;
        EXPECT_EQ(name.returned, row.name[1]) << std::hex << row.failure;
    }
}

// The comparison is exact and in lower case, and English is the fallback: "FR" gets the English
// file although "fr" has its own, and so do "pt", which has no file in the table, and the empty
// code.
TEST(HelpFiles, TheLanguageCodeChoosesExactly) {
    const std::pair<const char*, const char*> rows[] = {
        {"en", "help_english.html"},   {"ja", "help_japanese.html"},  {"fr", "help_french.html"},
        {"de", "help_german.html"},    {"es", "help_spanish.html"},   {"it", "help_italian.html"},
        {"nl", "help_dutch.html"},     {"sv", "help_swedish.html"},   {"pl", "help_polish.html"},
        {"hu", "help_hungarian.html"}, {"cs", "help_czech.html"},     {"fi", "help_finnish.html"},
        {"da", "help_danish.html"},    {"no", "help_norwegian.html"}, {"pt", "help_english.html"},
        {"FR", "help_english.html"},   {"", "help_english.html"}};
    for (const auto& [language, file] : rows)
        EXPECT_EQ(CMirelto::HelpFileForLanguage(language), file) << language;
}

// Letter case and trailing blanks count, so "update" and "ADD " both give 0. As 0 is also the code
// of NOOP, a caller cannot tell an unknown text from a real NOOP.
TEST(OperationKeywords, TextsReadBackExactlyAndAnyOtherIsNoop) {
    const std::pair<const char*, LONG> rows[] = {{"NOOP", 0},   {"ADD", 1}, {"UPDATE", 2}, {"DELETE", 3},
                                                 {"update", 0}, {"", 0},    {"ADD ", 0}};
    for (const auto& [text, code] : rows)
        EXPECT_EQ(QVR::GetOperationCode(text), code) << text;
}

// The keyword and conversion cases of property elements: options, status and typed value (and default).
TEST(PropertyTemplates, KeywordsAndConversionsAsTheDriversReadThem) {
    // Each row is one property element and what is read from it. A row without option, persist and
    // access gives options 0, and a value that cannot be converted gives an empty variant and no
    // error.
    const struct {
        const char* attributes;
        const char* children;
        // The single number that option, persist and access give together, for example 104 for
        // REQUIRED, "true" and READWRITE.
        LONG options;
        // A status attribute that is absent or not matched gives qvrPropStatus_NOTSUPPORTED. The
        // match minds letter case, as "ok" shows, and the keyword for qvrPropStatus_NOTSET is
        // "NOSET".
        QvrPropStatus status;
        // In the form Shown writes. A string is unescaped, so a%20b reads as "a b". Numbers are
        // read as far as they go: 42abc gives 42 and 2.5x gives 2.5. A CHAR is unescaped first and
        // then cut to one character, so %C3%A9t%C3%A9 gives "é".
        const char* value;
        // The default does not follow the rules of the value throughout. A string default keeps
        // its escapes, "8:a%20b". A Boolean default is a VT_BOOL where the value "True" is a VT_I2
        // of -1, and an empty Boolean default is false where an empty value gives an empty
        // variant. A missing default is an empty string for STRING and CHAR and 0 for INTEGER.
        const char* defaultValue;
    } rows[] = {
        {R"(option="REQUIRED" persist="true" access="READWRITE" status="OK" type="STRING")",
         "<value>a%20b</value><default>a%20b</default>", 104, qvrPropStatus_OK, "8:a b", "8:a%20b"},
        {R"(option="OPTIONAL" access="LINKED" status="NOSET" type="STRING")", "<value>x</value>", 129,
         qvrPropStatus_NOTSET, "8:x", "8:"},
        {R"(option="required" persist="TRUE" access="WRITEONLY" type="STRING")", "<value/>", 40,
         qvrPropStatus_NOTSUPPORTED, "8:", "8:"},
        {R"(persist="false" status="STALE" type="INTEGER")", "<value>42abc</value>", 0, qvrPropStatus_STALE,
         "3:42", "3:0"},
        {R"(status="ok" type="DECIMAL")", "<value>2.5x</value><default>-1e2</default>", 0,
         qvrPropStatus_NOTSUPPORTED, "5:2.5", "5:-100"},
        {R"(type="BOOLEAN")", "<value>True</value><default>0</default>", 0, qvrPropStatus_NOTSUPPORTED,
         "2:-1", "11:0"},
        {R"(type="BOOLEAN")", "<value>yes</value><default></default>", 0, qvrPropStatus_NOTSUPPORTED, "empty",
         "11:0"},
        {R"(type="BOOLEAN")", "<value></value><default>yes</default>", 0, qvrPropStatus_NOTSUPPORTED, "empty",
         "empty"},
        {R"(type="CHAR")", "<value>AB</value>", 0, qvrPropStatus_NOTSUPPORTED, "8:A", "8:"},
        {R"(type="CHAR")", "<value>%C3%A9t%C3%A9</value>", 0, qvrPropStatus_NOTSUPPORTED, "8:é", "8:"},
        {R"(type="IP")", "<value>10.0.0.1</value>", 0, qvrPropStatus_NOTSUPPORTED, "empty", "empty"},
        {R"(type="DATE")", "<value>2024-01-02</value>", 0, qvrPropStatus_NOTSUPPORTED, "empty", "empty"},
        {R"(type="HEXBINARY")", "<value>0A0B</value>", 0, qvrPropStatus_NOTSUPPORTED, "empty", "empty"},
        {R"(type="string")", "<value>kept</value>", 0, qvrPropStatus_NOTSUPPORTED, "8:kept", "8:"},
        {R"(status="BADVALUE")", "<value>no type</value>", 0, qvrPropStatus_BADVALUE, "empty", "empty"},
        {R"(type="OBJECT")", "<value progid=\"No.Such.Class\" objectref=\"/x[@id='%id%']\">7</value>", 0,
         qvrPropStatus_NOTSUPPORTED, "null object", "null object"},
        {R"(type="OBJECT")", "<value progid=\"XBSDK.VarnoXBProperty\" objectref=\"/x\"></value>", 0,
         qvrPropStatus_NOTSUPPORTED, "null object", "null object"},
    };
    for (const auto& row : rows) {
        const std::string xml =
            std::string("<property ") + row.attributes + ">" + row.children + "</property>";
        const CComPtr<IXMLDOMDocument> document = Parsed(xml);
        const CComPtr<IXMLDOMNode> property = Select(document, "property");
        // No row expects -1, so a call that left options unwritten would show up as a mismatch.
        LONG options = -1;
        QvrPropStatus status{};
        CComVariant defaultValue;
        // Needed as an output argument only; the type that comes back is not compared.
        QvrPropType type = qvrPropType_Object;
        // The owner pairs a null pointer with the property node itself. The OBJECT rows must come
        // back as null objects in value and default alike, whether the progid is unknown or the
        // value has no text.
        const CComVariant value =
            QVR::ParsePropertyTemplate(property, &options, &status, &defaultValue, &type,
                                       QVR::LinkedObjectOwner{nullptr, CComPtr<IXMLDOMNode>(property)});
        EXPECT_EQ(options, row.options) << xml;
        EXPECT_EQ(status, row.status) << xml;
        EXPECT_EQ(Shown(value), row.value) << xml;
        EXPECT_EQ(Shown(defaultValue), row.defaultValue) << xml;
    }
}

// U+1F5A8 takes two UTF-16 units, so keeping just the first unit would leave half a character.
// Both units are kept and the "x" after them is dropped.
TEST(PropertyTemplates, CharKeepsAPairOfSurrogatesWhole) {
    EXPECT_EQ(Shown(QVR::ReadCharValue(u"\U0001F5A8x")), "8:\U0001F5A8");
    // Empty input gives an empty string, "8:", and not an empty variant.
    EXPECT_EQ(Shown(QVR::ReadCharValue(u"")), "8:");
}

// For a LINKED property the text of its value takes the place of %id% in objectref, and the
// resulting path is looked up in the whole document.
TEST(PropertyTemplates, ALinkedValueIsTheTextOfThePropertyItNames) {
    const CComPtr<IXMLDOMDocument> document = Parsed(
        "<casperon><profiledata><profile name=\"Scans\"><properties>"
        "<property name=\"initial\"><value>S</value></property></properties></profile></profiledata>"
        "<copier><profiles><profile name=\"p\"><properties>"
        "<property name=\"initial\" access=\"LINKED\"><value objectref=\"/casperon/profiledata/"
        "profile[@name='Scans']/properties/property[@name='%id%']\">initial</value></property>"
        "<property name=\"scandir\" access=\"LINKED\"><value objectref=\"/casperon/profiledata/"
        "profile[@name='%name%']/properties/property[@name='%id%']\">scandir</value></property>"
        "<property name=\"quoted\" access=\"LINKED\"><value objectref=\"/casperon/profiledata/"
        "profile[@name='Scans']/properties/property[@name='%id%']\">initial' or '1'='1</value></property>"
        "<property name=\"host\"><value>desk%20one</value></property>"
        "<property name=\"it's\"><value>quoted</value></property>"
        "</properties></profile></profiles></copier></casperon>");
    // The path goes through copier because profiledata holds an element named profile as well, and
    // that one comes first in the document.
    const CComPtr<IXMLDOMNode> profile = Select(document, "//copier/profiles/profile");
    // The path becomes profile[@name='Scans']/properties/property[@name='initial'] under
    // profiledata, whose value is "S".
    EXPECT_EQ(QVR::GetPropertyValue(profile, "initial"), "S");
    // The one profile under profiledata is "Scans" and it holds only "initial", so this path finds
    // nothing, and the result is empty text, not an error.
    EXPECT_EQ(QVR::GetPropertyValue(profile, "scandir"), "") << "a profile never linked";
    // Pasted in as it stands, the text would make the predicate [@name='initial' or '1'='1'],
    // which is true for any property and would give "S". The empty result shows that the quote
    // cannot change the query.
    EXPECT_EQ(QVR::GetPropertyValue(profile, "quoted"), "") << "an id with a quote names nothing";
    EXPECT_EQ(QVR::GetPropertyValue(profile, "host"), "desk%20one") << "the stored text";
    // The requested name may itself hold an apostrophe and is still matched as a whole, so "it"
    // does not find "it's".
    EXPECT_EQ(QVR::GetPropertyValue(profile, "it's"), "quoted");
    EXPECT_EQ(QVR::GetPropertyValue(profile, "it"), "");
    EXPECT_EQ(QVR::GetPropertyValue(profile, "missing"), "");
}

// The access output is written just for READWRITE (1) and for write-only (2), the latter in lower
// case too. With LINKED, without the attribute or without the property, the caller's variable
// keeps what it held.
TEST(PropertyTemplates, ANamedPropertyGivesItsTextAndAccess) {
    const CComPtr<IXMLDOMDocument> document =
        Parsed("<properties><property name=\"a\" access=\"READWRITE\"><value>1</value></property>"
               "<property name=\"b\" access=\"writeonly\"><value>2</value></property>"
               "<property name=\"c\" access=\"LINKED\"><value>3</value></property>"
               "<property name=\"d\"/></properties>");
    const CComPtr<IXMLDOMNode> properties = Select(document, "properties");
    const struct {
        const char* name;
        const char* text;
        LONG access;
    } rows[] = {{"a", "1", 1}, {"b", "2", 2}, {"c", "3", 9}, {"d", "", 9}, {"none", "", 9}};
    for (const auto& row : rows) {
        // A marker that is neither 1 nor 2, so a row expecting 9 proves that the variable was left
        // alone.
        LONG access = 9;
        EXPECT_EQ(QVR::ReadNamedProperty(properties, row.name, &access), row.text) << row.name;
        EXPECT_EQ(access, row.access) << row.name;
    }
}

// Follows the filled stylesheet to the end: it is parsed, applied to a set of properties, and its
// output is parsed again, so that text and attributes are compared after all escaping has been
// undone.
TEST(PropertiesStylesheet, AHostileNameAndAddressShowAsThemselvesInTheRenderedTable) {
    // Gathers the characters that mean something to a layer in between: tags and ampersands in
    // XML, both quotes in attributes, braces in XSLT attribute value templates, and the end mark
    // of a CDATA section.
    const std::string name = "<b>Copier</b> & \"Co\" 'x' {y} ]]>";
    const std::string address = "10.0.0.5<i>&{z}";
    const std::string sheet = QVR::FillPropertiesStylesheet("res:///lib/a&b{c}/DODUDAVER.ODA",
                                                            "res:///lib/COPIER_IMAGE", name, address);
    // Parsing is itself a check here, since a bare < or & from the name, the address or the URLs
    // would make the sheet ill-formed.
    const CComPtr<IXMLDOMDocument> stylesheet = Parsed(sheet);
    const CComPtr<IXMLDOMDocument> properties =
        Parsed("<properties><property name=\"model\"><value>K-200</value></property>"
               "<property name=\"location\"><value>Hall</value></property>"
               "<property name=\"status\"><value>ONLINE</value></property>"
               "<property name=\"serialno\"><value>A1</value></property></properties>");
    CComBSTR html;
    ASSERT_EQ(properties->transformNode(stylesheet, &html), S_OK);
    // The output must be well-formed XML with a single root. Reading its text then turns entities
    // back into characters, so the name can be compared in its original form.
    const CComPtr<IXMLDOMDocument> table = Parsed(html.utf8());
    CComBSTR text;
    ASSERT_EQ(table->get_text(&text), S_OK);
    // The text of the whole table runs together, so a label is directly followed by its value, as
    // in "Model:K-200".
    for (const std::string& shown :
         {std::string("Copier Properties"), "Network Name:" + name, "IP Address:" + address,
          std::string("Model:K-200"), std::string("Location:Hall"), std::string("MFP Status:ONLINE"),
          std::string("Serial Number:A1")})
        EXPECT_NE(text.utf8().find(shown), std::string::npos) << shown << " in " << text.utf8();
    // Searches the raw output and not its text: an escaped name holds "&lt;b" there, so a literal
    // tag could only come from markup.
    EXPECT_EQ(html.utf8().find("<b>"), std::string::npos) << "no markup of the name";
    EXPECT_EQ(html.utf8().find("<i>"), std::string::npos) << "no markup of the address";
    CComPtr<IXMLDOMNode> logo, picture;
    // The two images are told apart by their size alone. ASSERT is needed because both nodes are
    // used below without a null check.
    ASSERT_EQ(table->selectSingleNode(CComBSTR(u"//img[@width='68' and @height='13']/@src"), &logo), S_OK);
    ASSERT_EQ(table->selectSingleNode(CComBSTR(u"//img[@width='60' and @height='60']/@src"), &picture), S_OK);
    CComBSTR logoUrl, pictureUrl;
    logo->get_text(&logoUrl);
    picture->get_text(&pictureUrl);
    // The braces must come back single and unevaluated, although XSLT reads braces in a literal
    // attribute as an expression.
    EXPECT_EQ(logoUrl.utf8(), "res:///lib/a&b{c}/DODUDAVER.ODA");
    EXPECT_EQ(pictureUrl.utf8(), "res:///lib/COPIER_IMAGE");
}

} // namespace
} // namespace mirelto
