// The two profile classes on a fixture document, created through their class objects as the collections and
// other modules create them: the usual checks, binding, opcodes, the properties as XML and as a sheet, the
// properties collection, and the library's own interface.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UlvenicInternal.h"
#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "test_parent.h"
#include "ulvenic_fixture.h"
#include "xml/dom.h"

namespace ulvenic::testing {
namespace {

// Drives the local and copier profile objects against one XML document that is loaded anew for
// each test. A test makes an object from a context node and an XPath through the class factory,
// calls it, then compares the result code, the out value, the document text or the reported error
// codes. The objects work on the live element, so a test can remove nodes after creation and watch
// how a bound object answers. The fixture's names stand for cases: Mail differs from Scans in the
// letter case of its type, Bare lacks its properties element, and Lower, Empty and None vary the
// opcode attribute.
constexpr const char* fixture =
    R"(<casperon>)"
    R"(<profiledata>)"
    R"(<profile name="Scans" profiletype="DESKTOP"><properties>)"
    R"(<property name="initial" type="CHAR" access="READWRITE" notifybeforechange="true")"
    R"( notifyafterchange="true"><value>S</value></property>)"
    R"(<property name="password" type="STRING" access="WRITEONLY"><value>pa55word</value>)"
    R"(<default>d</default></property>)"
    R"(<property name="note" type="STRING" access="READWRITE" persist="false"><value>kept</value></property>)"
    R"(</properties></profile>)"
    R"(<profile name="Mail" profiletype="Desktop" opcode="ADD"><properties/></profile>)"
    R"(<profile name="" profiletype="DESKTOP"><properties/></profile>)"
    R"(<profile name="Bare" profiletype="DESKTOP"/>)"
    R"(</profiledata>)"
    R"(<copiers><copier ip="10.0.0.5"><profiles>)"
    R"(<profile name="Desk" profiletype="FTP" opcode="ADD" save_err_nb="12029"><properties/></profile>)"
    R"(<profile name="Lower" opcode="update"><properties/></profile>)"
    R"(<profile name="Empty" opcode=""><properties/></profile>)"
    R"(<profile name="None"><properties/></profile>)"
    R"(</profiles></copier></copiers>)"
    R"(<loose><profile name="Loose" opcode="ADD"><properties/></profile></loose>)"
    R"(</casperon>)";

// The name goes between single quotes in the predicate, so it must not hold an apostrophe itself.
// "Scans" gives /casperon/profiledata/profile[@name='Scans'].
std::string LocalPath(const char* name) {
    return std::string("/casperon/profiledata/profile[@name='") + name + "']";
}

// The copier step has no predicate because the fixture has a single copier. With a second one, a
// profile name used in both would match two elements.
std::string CopierPath(const char* name) {
    return std::string("/casperon/copiers/copier/profiles/profile[@name='") + name + "']";
}

// Gives the tests one way to create either class and to read its values back. Helpers that return
// a value use EXPECT, since the fatal ASSERT macros compile only in functions returning void.
// After a failed EXPECT the test therefore runs on with whatever the helper returns.
class ProfileObjects : public UlvenicTest {
protected:
    // The base set-up runs before the document is loaded. A test that needs other XML calls Load
    // again, as the marked-up name test does.
    void SetUp() override {
        UlvenicTest::SetUp();
        Load(fixture);
    }
    // Hands back the creation's HRESULT instead of checking it, so that tests can also expect a
    // refusal. If the class object itself can't be had, that error is returned and the caller's
    // pointer stays as it was.
    HRESULT Make(REFCLSID clsid, const char* path, CComPtr<IVarnoXBProfile>& made,
                 IUnknown* parent = nullptr) {
        CComPtr<IVarnoXBClassFactory> factory;
        const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                                            reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        // Dropped before its address is passed on, because the call writes a raw pointer over it
        // and a reference still held there would leak.
        made.Release();
        return factory->CreateInstance(nullptr, root, path ? CComBSTR(std::string_view(path)) : CComBSTR(),
                                       parent, FALSE, IID_IVarnoXBProfile, reinterpret_cast<void**>(&made));
    }
    // Creates the local class on a profile under profiledata. A failed creation is recorded with
    // the profile's name, and a null pointer may then come back.
    CComPtr<IVarnoXBProfile> Local(const char* name, IUnknown* parent = nullptr) {
        CComPtr<IVarnoXBProfile> made;
        EXPECT_EQ(Make(CLSID_VarnoXBLocalProfile, LocalPath(name).c_str(), made, parent), S_OK) << name;
        return made;
    }
    CComPtr<IVarnoXBProfile> Copier(const char* name, IUnknown* parent = nullptr) {
        CComPtr<IVarnoXBProfile> made;
        EXPECT_EQ(Make(CLSID_VarnoXBCopierProfile, CopierPath(name).c_str(), made, parent), S_OK) << name;
        return made;
    }
    // Detaches the first node matching the path from its parent, leaving objects already bound to
    // it alive. A failed ASSERT ends this helper but not the calling test.
    void Remove(const std::string& path) {
        CComPtr<IXMLDOMNode> node, parent, removed;
        ASSERT_EQ(root->selectSingleNode(CComBSTR(std::string_view(path)), &node), S_OK);
        ASSERT_EQ(node->get_parentNode(&parent), S_OK);
        ASSERT_EQ(parent->removeChild(node, &removed), S_OK);
    }
    // The getter comes in as a member pointer, so one helper serves the name, the error number and
    // the properties XML. It expects exactly S_OK, so a getter answering S_FALSE would be recorded
    // as a failure.
    static std::string Text(IVarnoXBProfile* profile, HRESULT (IVarnoXBProfile::*get)(BSTR*)) {
        CComBSTR text;
        EXPECT_EQ((profile->*get)(&text), S_OK);
        return text.utf8();
    }
    // Starts from 99, which no test expects, so a getter that answers S_OK without writing its out
    // value shows up as a mismatch.
    static QvrProfileOpcode OpcodeOf(IVarnoXBProfile* profile) {
        QvrProfileOpcode opcode = static_cast<QvrProfileOpcode>(99);
        EXPECT_EQ(profile->get_Opcode(&opcode), S_OK);
        return opcode;
    }
};

// A missing save_err_nb is no error: get_errNb answers S_OK with empty text, while Desk returns
// the attribute's digits as a string, not a number.
TEST_F(ProfileObjects, NameTypeAndErrorNumber) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    EXPECT_EQ(Text(scans, &IVarnoXBProfile::get_Name), "Scans");
    EXPECT_EQ(Text(scans, &IVarnoXBProfile::get_errNb), "") << "no save_err_nb";
    const CComPtr<IVarnoXBProfile> desk = Copier("Desk");
    EXPECT_EQ(Text(desk, &IVarnoXBProfile::get_errNb), "12029");

    // Type keywords are matched by exact case: "DESKTOP" on Scans is recognised, "Desktop" on Mail
    // gives Unknown. None has no profiletype attribute and gives Unknown as well, so a caller
    // can't tell a missing type from an unrecognised one.
    const struct {
        CComPtr<IVarnoXBProfile> profile;
        QvrProfileType type;
    } rows[] = {{scans, qvrProfileType_Desktop},
                {Local("Mail"), qvrProfileType_Unknown},
                {desk, qvrProfileType_Ftp},
                {Copier("None"), qvrProfileType_Unknown}};
    for (const auto& row : rows) {
        // Set anew for each row, so a value left by the row before can't satisfy the check.
        QvrProfileType type = static_cast<QvrProfileType>(99);
        ASSERT_EQ(row.profile->get_Type(&type), S_OK);
        EXPECT_EQ(type, row.type);
    }
}

// Null out pointers are turned down with plain E_POINTER and leave no error information behind,
// for both classes. This differs from the properties collection, whose get_Count reports its null
// pointer.
TEST_F(ProfileObjects, ANullOutPointerIsRefusedUnreported) {
    for (const CComPtr<IVarnoXBProfile>& profile : {Local("Scans"), Copier("Desk")}) {
        EXPECT_EQ(profile->get_Name(nullptr), E_POINTER);
        EXPECT_EQ(profile->get_PropertiesAsXML(nullptr), E_POINTER);
        EXPECT_EQ(profile->get_Properties(nullptr), E_POINTER);
        EXPECT_EQ(profile->get_Stylesheet(VARIANT_TRUE, nullptr), E_POINTER);
        EXPECT_EQ(profile->get_Type(nullptr), E_POINTER);
        EXPECT_EQ(profile->get_Parent(nullptr), E_POINTER);
        EXPECT_EQ(profile->get_errNb(nullptr), E_POINTER);
        EXPECT_EQ(ErrorCodes(), std::vector<std::string>{});
    }
    // Kept out of the loop because only the copier class gets as far as a pointer check here. A
    // local profile answers E_NOTIMPL to the same call.
    EXPECT_EQ(Copier("Desk")->get_Opcode(nullptr), E_POINTER);
}

// Fixes the order of answers: for a local profile E_NOTIMPL comes ahead of both the null-pointer
// check and the check that the element still exists. Moving either check in front would change
// what callers see.
TEST_F(ProfileObjects, ALocalProfileHasNoOpcodeBeforeAnyCheck) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    EXPECT_EQ(scans->get_Opcode(nullptr), E_NOTIMPL);
    // Preset to a real opcode, so the comparison after the call proves that the refused getter
    // wrote nothing.
    QvrProfileOpcode opcode = qvrProfileOpcode_Add;
    EXPECT_EQ(scans->get_Opcode(&opcode), E_NOTIMPL);
    EXPECT_EQ(opcode, qvrProfileOpcode_Add);
    EXPECT_EQ(scans->put_Opcode(qvrProfileOpcode_Del), E_NOTIMPL);
    Remove(LocalPath("Scans"));
    EXPECT_EQ(scans->get_Opcode(&opcode), E_NOTIMPL) << "even once its element is gone";
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{}) << "not reported";
}

// "ADD" is recognised, while lower-case "update", an empty value and a missing attribute all read
// as Noop with S_OK. Noop therefore doesn't tell a caller whether the attribute is there.
TEST_F(ProfileObjects, OpcodeKeywordsAreExactWithNoopForTheRest) {
    EXPECT_EQ(OpcodeOf(Copier("Desk")), qvrProfileOpcode_Add);
    EXPECT_EQ(OpcodeOf(Copier("Lower")), qvrProfileOpcode_Noop) << "\"update\"";
    EXPECT_EQ(OpcodeOf(Copier("Empty")), qvrProfileOpcode_Noop);
    EXPECT_EQ(OpcodeOf(Copier("None")), qvrProfileOpcode_Noop) << "no opcode attribute";
}

// Starts from the stored ADD and steps through Del, Noop and Upd, so each put has a different
// earlier value to replace, Noop included.
TEST_F(ProfileObjects, OpcodePutReplacesAnyOpcode) {
    const CComPtr<IVarnoXBProfile> desk = Copier("Desk");
    for (const QvrProfileOpcode opcode :
         {qvrProfileOpcode_Del, qvrProfileOpcode_Noop, qvrProfileOpcode_Upd}) {
        ASSERT_EQ(desk->put_Opcode(opcode), S_OK);
        EXPECT_EQ(OpcodeOf(desk), opcode);
    }
    // Looks at the stored text too, because put and get would still agree with each other if both
    // used a wrong keyword. Upd, the last value put by the loop, must be written as UPDATE.
    EXPECT_NE(Xml(CopierPath("Desk")).find(R"(opcode="UPDATE")"), std::string::npos);
    // A number outside the known opcodes is accepted rather than refused: 7 is stored as an empty
    // attribute, which then reads back as Noop.
    ASSERT_EQ(desk->put_Opcode(static_cast<QvrProfileOpcode>(7)), S_OK);
    EXPECT_NE(Xml(CopierPath("Desk")).find(R"(opcode="")"), std::string::npos);
    EXPECT_EQ(OpcodeOf(desk), qvrProfileOpcode_Noop);
    const CComPtr<IVarnoXBProfile> none = Copier("None");
    ASSERT_EQ(none->put_Opcode(qvrProfileOpcode_Add), S_OK);
    EXPECT_NE(Xml(CopierPath("None")).find(R"(opcode="ADD")"), std::string::npos) << "created when missing";
}

// The profile here carries opcode="ADD" but sits under loose, not under a copier, and both
// accessors answer S_FALSE. That is a success code, so a caller testing only with SUCCEEDED would
// go on to use an out value that was never written.
TEST_F(ProfileObjects, OutsideACopierTheOpcodeIsLeftAlone) {
    CComPtr<IVarnoXBProfile> loose;
    ASSERT_EQ(Make(CLSID_VarnoXBCopierProfile, "/casperon/loose/profile", loose), S_OK);
    const std::string before = Xml("/casperon/loose");
    EXPECT_EQ(loose->put_Opcode(qvrProfileOpcode_Del), S_FALSE);
    EXPECT_EQ(Xml("/casperon/loose"), before);
    // 42 is an arbitrary marker. If the getter had read the stored ADD, or cleared the value
    // first, the marker would be gone.
    QvrProfileOpcode opcode = static_cast<QvrProfileOpcode>(42);
    EXPECT_EQ(loose->get_Opcode(&opcode), S_FALSE);
    EXPECT_EQ(opcode, 42) << "the out value is untouched";
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{});
}

// Separates two kinds of refusal: a path that matches nothing gives E_INVALIDARG, while an element
// that is found but has an empty name or no properties child gives the other code. In these rows
// the creation reports no error information and leaves the out pointer null.
TEST_F(ProfileObjects, BindingNeedsANamedElementWithProperties) {
    const struct {
        const CLSID* clsid;
        std::string path;
        HRESULT result;
        std::vector<std::string> reported;
    } rows[] = {
        {&CLSID_VarnoXBLocalProfile, LocalPath("Absent"), E_INVALIDARG, {}},
        {&CLSID_VarnoXBLocalProfile, "/casperon/profiledata/profile[@name='']", HRESULT_FROM_WIN32(1114), {}},
        {&CLSID_VarnoXBCopierProfile, LocalPath("Bare"), HRESULT_FROM_WIN32(1114), {}},
    };
    for (const auto& row : rows) {
        CComPtr<IVarnoXBProfile> made;
        EXPECT_EQ(Make(*row.clsid, row.path.c_str(), made), row.result) << row.path;
        EXPECT_FALSE(made) << row.path;
        EXPECT_EQ(ErrorCodes(), row.reported) << row.path;
    }
}

// The element is removed after the object was bound, so creation succeeds and the later calls have
// to notice the loss themselves. Each getter and setter listed answers the same code and reports
// it once, without a second summary code.
TEST_F(ProfileObjects, AGoneElementFailsEveryCheckedCall) {
    std::vector<std::string> journal;
    const CComPtr<IDispatch> parent = TestParent::Make("p", journal);
    const CComPtr<IVarnoXBProfile> desk = Copier("Desk", parent);
    Remove(CopierPath("Desk"));
    CComBSTR text;
    QvrProfileType type{};
    QvrProfileOpcode opcode{};
    CComPtr<IVarnoXBProperties> properties;
    // The lambdas capture by reference and share one text variable between three getters. That
    // works because the calls are expected to fail, so no string should be left in it for the next
    // getter to overwrite.
    const std::function<HRESULT()> calls[] = {
        [&] { return desk->get_Name(&text); },
        [&] { return desk->get_PropertiesAsXML(&text); },
        [&] { return desk->get_Properties(&properties); },
        [&] { return desk->get_Stylesheet(VARIANT_FALSE, &text); },
        [&] { return desk->get_Type(&type); },
        [&] { return desk->get_Opcode(&opcode); },
        [&] { return desk->put_Opcode(qvrProfileOpcode_Add); },
        [&] { return desk->get_errNb(&text); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), TLB_QVR_E_INVALID_OBJ);
        // Read after each call, so the list belongs to the call just made and not to a whole run
        // of failures.
        EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"0x82150300"});
    }
    EXPECT_FALSE(properties);
    // The parent is handed over at creation and isn't looked up in the document, so get_Parent
    // goes on answering after the element has been removed.
    CComPtr<IDispatch> found;
    EXPECT_EQ(desk->get_Parent(&found), S_OK) << "the parent needs no element";
    EXPECT_EQ(found.p, parent.p);
}

// Without a parent the answer is S_FALSE with a null pointer, not an error. Because the first call
// leaves found null, the same variable can take the second result without a release in between.
TEST_F(ProfileObjects, ParentIsTheCreatorsParentOrNone) {
    CComPtr<IDispatch> found;
    EXPECT_EQ(Local("Scans")->get_Parent(&found), S_FALSE);
    EXPECT_FALSE(found);
    std::vector<std::string> journal;
    const CComPtr<IDispatch> parent = TestParent::Make("p", journal);
    EXPECT_EQ(Local("Scans", parent)->get_Parent(&found), S_OK);
    EXPECT_EQ(found.p, parent.p);
}

// The value of a WRITEONLY property is emptied in the returned text, while its default and the
// values of the other properties stay. The blanking must happen on a copy: the stored properties
// element is compared before and after, and losing the password there would damage the document.
TEST_F(ProfileObjects, PropertiesAsXmlBlanksWhatIsWriteOnly) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    const std::string stored = Xml(LocalPath("Scans") + "/properties");
    const std::string xml = Text(scans, &IVarnoXBProfile::get_PropertiesAsXML);
    EXPECT_EQ(xml.find("pa55word"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<property name="password" type="STRING" access="WRITEONLY"><value/>)"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<default>d</default>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<value>kept</value>"), std::string::npos) << "not persistent, but shown: " << xml;
    EXPECT_NE(xml.find("<value>S</value>"), std::string::npos) << xml;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test. It also shows that no XML declaration precedes the element.
    EXPECT_EQ(xml.rfind("<properties>", 0), 0u) << "the document element: " << xml;
    EXPECT_EQ(Xml(LocalPath("Scans") + "/properties"), stored) << "the element stays as it is";
}

// The profile element itself is still there, so the call passes the check for a lost element and
// fails only when it looks for the properties child. The answer is then E_FAIL rather than
// TLB_QVR_E_INVALID_OBJ, and the out string is set to null even though the call failed.
TEST_F(ProfileObjects, AFailureAfterTheChecksIsAnsweredAndChangesNothing) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    Remove(LocalPath("Scans") + "/properties");
    const std::string before = Xml("/casperon");
    // A stale string the test owns: the call overwrites its out parameter without freeing it.
    const CComBSTR stale(u"stale");
    BSTR xml = stale;
    EXPECT_EQ(scans->get_PropertiesAsXML(&xml), E_FAIL) << "the properties element went after binding";
    EXPECT_FALSE(xml);
    EXPECT_EQ(Xml("/casperon"), before);
}

// The flag passed to get_Stylesheet has no effect on the text. The comparison is exact down to
// tabs and trailing spaces, so reformatting the sheet's source breaks this test. The profile's
// name is written straight into the heading, while the rows come from the transformed document
// through //property.
TEST_F(ProfileObjects, TheSheetIsTheSameForReadingAndEditing) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    CComBSTR reading, editing;
    ASSERT_EQ(scans->get_Stylesheet(VARIANT_TRUE, &reading), S_OK);
    ASSERT_EQ(scans->get_Stylesheet(VARIANT_FALSE, &editing), S_OK);
    EXPECT_EQ(reading.view(), editing.view());
    EXPECT_EQ(reading.utf8(),
              "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>\n"
              " <xsl:template match='/'>\n"
              "  <p><font size='6' color='#000080'>Scans</font></p>\n"
              "  <xsl:for-each select='//property'>\n"
              "    <table border='1' cellpadding='0' cellspacing='0' style='border-collapse: "
              "collapse' bordercolor='#111111' width='100%' id='AutoNumber1'>\n"
              "\t<tr>\n"
              "          <td width='50%'><xsl:value-of select='@name'  /> </td>\n"
              "    \t  <td width='50%'><xsl:value-of select='value'  /></td>\n"
              "  \t</tr>\n"
              "    </table>\n"
              "  </xsl:for-each>\n"
              "</xsl:template>\n"
              "</xsl:stylesheet>");
}

// Loads text that must be well-formed and returns its document. Success is checked twice, by the
// HRESULT and by the loaded flag, and the text is printed when the flag says that parsing failed.
CComPtr<IXMLDOMDocument> Parsed(const CComBSTR& xml) {
    CComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(xml, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE) << xml.utf8();
    return document;
}

// The name attribute decodes to characters that mean something in markup. The sheet has to escape
// them again when it builds its heading, or the name would turn into elements or make the sheet
// unparsable. The test runs the real transformation on the blanked properties XML, which is why
// the password can't reach the output.
TEST_F(ProfileObjects, TheSheetShowsAMarkedUpNameAsTextAndNoSecret) {
    Load(R"(<casperon><copiers><copier><profiles>)"
         R"(<profile name="&lt;b&gt;x&lt;/b&gt;&amp;&quot;'"><properties>)"
         R"(<property name="host" type="STRING" access="READONLY"><value>10.0.0.5</value></property>)"
         R"(<property name="password" type="STRING" access="WRITEONLY"><value>pa55word</value></property>)"
         R"(</properties></profile></profiles></copier></copiers></casperon>)");
    CComPtr<IVarnoXBProfile> profile;
    // Addressed without a name predicate, since the name holds both kinds of quote and an XPath
    // 1.0 string literal can't contain both.
    ASSERT_EQ(Make(CLSID_VarnoXBCopierProfile, "/casperon/copiers/copier/profiles/profile", profile), S_OK);
    EXPECT_EQ(Text(profile, &IVarnoXBProfile::get_Name), "<b>x</b>&\"'");
    CComBSTR sheet, xml;
    ASSERT_EQ(profile->get_Stylesheet(VARIANT_TRUE, &sheet), S_OK);
    ASSERT_EQ(profile->get_PropertiesAsXML(&xml), S_OK);
    const CComPtr<IXMLDOMDocument> sheetDocument = Parsed(sheet);
    CComBSTR html;
    ASSERT_EQ(Parsed(xml)->transformNode(sheetDocument, &html), S_OK);
    const std::string text = html.utf8();
    // In element text only the angle brackets and the ampersand come out escaped; the quote and
    // the apostrophe appear as they are.
    EXPECT_NE(text.find("<font size=\"6\" color=\"#000080\">&lt;b&gt;x&lt;/b&gt;&amp;\"'</font>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("<b>"), std::string::npos) << text;
    EXPECT_NE(text.find("10.0.0.5"), std::string::npos) << text;
    EXPECT_EQ(text.find("pa55word"), std::string::npos) << text;

    CComPtr<IXMLDOMNodeList> cells;
    // An XML declaration is allowed only at the very start of a document, so it is cut off before
    // the output is wrapped. The html element supplies the single root that the heading and the
    // tables lack. This relies on the output starting with a declaration.
    const std::string page = "<html>" + text.substr(text.find("?>") + 2) + "</html>";
    ASSERT_EQ(Parsed(CComBSTR(std::string_view(page)))->selectNodes(CComBSTR(u"//td"), &cells), S_OK)
        << "after its declaration the output is a fragment: a heading, then the tables";
    std::vector<std::string> shown;
    // The cell is released in the loop's last clause, so nextNode gets an empty pointer each time
    // round. The loop ends when no further node is handed out.
    for (CComPtr<IXMLDOMNode> cell; cells->nextNode(&cell) == S_OK && cell; cell.Release()) {
        CComBSTR cellText;
        cell->get_text(&cellText);
        shown.push_back(cellText.utf8());
    }
    // Two properties give two cells each, name then value, in document order. The password row
    // still appears, with an empty value cell.
    EXPECT_EQ(shown, (std::vector<std::string>{"host", "10.0.0.5", "password", ""}));
}

// Follows the chain from the profile through its collection to a single property and back into the
// document. The count of 3 includes the write-only password and the non-persistent note.
TEST_F(ProfileObjects, PropertiesReachThePropertyObjects) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    CComPtr<IVarnoXBProperties> properties;
    ASSERT_EQ(scans->get_Properties(&properties), S_OK);
    LONG count = 0;
    ASSERT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    CComPtr<IDispatch> parent;
    ASSERT_EQ(properties->get_Parent(&parent), S_OK);
    CComPtr<IVarnoXBProfile> parentProfile;
    ASSERT_EQ(parent->QueryInterface(&parentProfile), S_OK);
    // COM guarantees a stable pointer only for IUnknown, so both sides are queried for it before
    // being compared.
    CComPtr<IUnknown> a, b;
    parentProfile->QueryInterface(&a);
    scans->QueryInterface(&b);
    EXPECT_EQ(a.p, b.p) << "the profile is the collection's parent";

    const CComPtr<IVarnoXBProperty> initial = Item(properties, u"initial");
    CComVariant value;
    ASSERT_EQ(initial->get_Value(&value), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(value.bstrVal)), u"S");
    // The property called initial is marked to notify before and after a change, and the new value
    // still has to arrive in the document.
    ASSERT_EQ(initial->put_Value(CComVariant(u"T")), S_OK) << "the profile lets the change through";
    EXPECT_NE(Xml(LocalPath("Scans")).find("<value>T</value>"), std::string::npos);
}

// The copy has no parent, so renaming it and removing its first property leave the document
// untouched. Unlike get_PropertiesAsXML, the clone keeps write-only values, which code handing it
// on must bear in mind.
TEST_F(ProfileObjects, CloneElementIsDetached) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    CComPtr<IVarnoXBProfileInternal> internal;
    ASSERT_EQ(scans->QueryInterface(&internal), S_OK);
    CComPtr<IDispatch> copy;
    ASSERT_EQ(internal->CloneElement(&copy), S_OK);
    CComPtr<IXMLDOMElement> element;
    ASSERT_EQ(copy->QueryInterface(&element), S_OK);
    CComPtr<IXMLDOMNode> parent;
    EXPECT_EQ(element->get_parentNode(&parent), S_FALSE);
    EXPECT_FALSE(parent);
    const std::string before = Xml("/casperon");
    ASSERT_EQ(element->setAttribute(CComBSTR(u"name"), CComVariant(u"Changed")), S_OK);
    CComPtr<IXMLDOMNode> property, removed;
    ASSERT_EQ(element->selectSingleNode(CComBSTR(u"properties/property"), &property), S_OK);
    CComPtr<IXMLDOMNode> properties;
    property->get_parentNode(&properties);
    ASSERT_EQ(properties->removeChild(property, &removed), S_OK);
    EXPECT_EQ(Xml("/casperon"), before) << "the document stays as it is";
    CComBSTR xml;
    element->get_xml(&xml);
    EXPECT_NE(xml.utf8().find("pa55word"), std::string::npos) << "a deep copy: " << xml.utf8();

    EXPECT_EQ(internal->CloneElement(nullptr), E_POINTER);
    Remove(LocalPath("Scans"));
    // Emptied first, so that a null pointer after the failing call says something about that call.
    // The code expected here is TLB_QVR_E_INVALIDOBJ, not the TLB_QVR_E_INVALID_OBJ of the public
    // getters.
    copy.Release();
    EXPECT_EQ(internal->CloneElement(&copy), TLB_QVR_E_INVALIDOBJ);
    EXPECT_FALSE(copy);
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{}) << "returned as it is, unreported";
}

// The path comes back as it was given, not worked out from the element's position. An object
// created without a path is bound to its context node, and it answers S_OK with a null string,
// which callers must be ready for.
TEST_F(ProfileObjects, GetXPathGivesThePathItWasMadeWith) {
    CComPtr<IVarnoXBProfileInternal> internal;
    ASSERT_EQ(Copier("Desk")->QueryInterface(&internal), S_OK);
    CComBSTR path;
    ASSERT_EQ(internal->GetXPath(&path), S_OK);
    EXPECT_EQ(path.utf8(), CopierPath("Desk"));
    EXPECT_EQ(internal->GetXPath(nullptr), E_POINTER);

    CComPtr<IXMLDOMNode> element;
    ASSERT_EQ(root->selectSingleNode(CComBSTR(std::string_view(LocalPath("Scans"))), &element), S_OK);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_VarnoXBLocalProfile, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IVarnoXBProfileInternal> onItsElement;
    ASSERT_EQ(factory->CreateInstance(nullptr, element, nullptr, nullptr, FALSE, IID_IVarnoXBProfileInternal,
                                      reinterpret_cast<void**>(&onItsElement)),
              S_OK)
        << "bound to the context node itself";
    // The raw string starts out non-null so that the null result is visible. The text stays owned
    // by this variable, because the call writes over the raw pointer without freeing it.
    const CComBSTR stale(u"x");
    BSTR none = stale;
    ASSERT_EQ(onItsElement->GetXPath(&none), S_OK);
    EXPECT_FALSE(none) << "a null string without a path";
}

// Error information is promised for the public interface but not for the internal one, which fits
// CloneElement returning its failure unreported.
TEST_F(ProfileObjects, InterfacesAndErrorInfoSupport) {
    const CComPtr<IVarnoXBProfile> desk = Copier("Desk");
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(desk->QueryInterface(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBProfile), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBProfileInternal), S_FALSE);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(desk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // static_cast only converts the pointer and queries nothing, so this holds only while the
    // object answers IID_IUnknown with the address of its ISupportErrorInfo part.
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(support.p)) << "the object's identity";
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(desk->QueryInterface(&dispatch), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(dispatch.p), static_cast<IUnknown*>(desk.p));
    CComPtr<IExternalConnection> connection;
    EXPECT_EQ(desk->QueryInterface(&connection), S_OK);
    CComPtr<IVarnoXBNotify> notify;
    ASSERT_EQ(desk->QueryInterface(&notify), S_OK);
    EXPECT_EQ(notify->OnBeforeChange(CComBSTR(u"flow"), CComVariant()), S_OK);
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(u"anything"), CComVariant()), S_OK);
    // Starts as TRUE, so the check proves that the call cleared it.
    BOOL skip = TRUE;
    EXPECT_EQ(notify->OnLoadNotify(&skip), S_OK);
    EXPECT_FALSE(skip);
    // A null argument gives E_INVALIDARG here, unlike the E_POINTER of the profile's own getters.
    EXPECT_EQ(notify->OnSaveNotify(nullptr), E_INVALIDARG);
}

// Looks the id up by name and invokes with whatever id comes back, as a late-bound client does, so
// no fixed id is assumed. The name sits in a writable string because GetIDsOfNames takes non-const
// pointers.
TEST_F(ProfileObjects, NameIsReadByNameThroughIDispatch) {
    const CComPtr<IVarnoXBProfile> scans = Local("Scans");
    std::u16string name(u"Name");
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(scans->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    DISPPARAMS none{};
    CComVariant result;
    ASSERT_EQ(scans->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(result.bstrVal)), u"Scans");
}

} // namespace
} // namespace ulvenic::testing
