// The web-service form pieces on an httpProfile node of the test's own: the value encoding, the section of
// each operation, the method, url and action.
#include <string>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comptr.h"
#include "forms/web_service_form.h"
#include "xml/dom.h"

namespace ondrisk {
namespace {

// Encoding works byte by byte with capital hex digits: the two UTF-8 bytes of the accented letter
// become %C3%A9. A space becomes %20 rather than a plus, and a percent sign is itself encoded, so
// already encoded text would be encoded twice.
TEST(PercentEncodeUtf8, OnlyUnreservedBytesPass) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Az09-._~", "Az09-._~"},     {"A+B", "A%2BB"}, {"a=b&c d", "a%3Db%26c%20d"},
        {"Caf\xC3\xA9", "Caf%C3%A9"}, {"50%", "50%25"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentEncodeUtf8(c.in), c.out) << c.in;
}

// Without delete mode, 1, 2 and 3 select add, update and delete. In delete mode 0, 2 and 3 all
// select profile-del, while 1 has a section only when asked for the method. Operations without a
// section give an empty string.
TEST(WebServiceSection, EachOperationsSection) {
    const struct {
        LONG operation;
        bool deleteMode, forMethod;
        std::string section;
    } cases[] = {
        {1, false, false, "profile-add"}, {2, false, false, "profile-update"},
        {3, false, false, "profile-del"}, {0, false, false, ""},
        {0, true, false, "profile-del"},  {2, true, false, "profile-del"},
        {3, true, false, "profile-del"},  {1, true, false, ""},
        {1, true, true, "profile-add"},   {4, true, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebServiceSection(c.operation, c.deleteMode, c.forMethod), c.section)
            << c.operation << c.deleteMode << c.forMethod;
}

// Each case gets a freshly parsed document, so changes made to the nodes don't carry over.
class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT matters here: the next statements dereference the document, and a fatal failure
        // in SetUp also skips the test body.
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        // The gaps are deliberate inputs: profile-del has no action, profile-update is missing,
        // and only the add url starts with a slash.
        ASSERT_EQ(
            document->loadXML(CComBSTR(u"<httpProfile><profile-add><url>/add.cgi</url><action>post</action>"
                                       u"</profile-add><profile-del><url>del.cgi</url></profile-del>"
                                       u"</httpProfile>"),
                              &loaded),
            S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
        ASSERT_EQ(document->selectSingleNode(CComBSTR(u"httpProfile"), &profile), S_OK);
    }
    CComPtr<IXMLDOMDocument> document;
    CComPtr<IXMLDOMNode> profile;
};

TEST_F(Forms, TheMethodIsTheActionInCapitalsTheMessagesActionAsWritten) {
    CWebServiceRequestGen generator(profile, nullptr, document);
    // The same action element, "post", is read twice: the generator returns it as POST, the
    // builder below leaves it in lower case.
    EXPECT_EQ(generator.GetWebServiceMethod(1).utf8(), "POST");
    EXPECT_FALSE(generator.GetWebServiceMethod(3)) << "no action element: no method";
    EXPECT_EQ(generator.GetWebServiceDeleteMethod(1).utf8(), "POST")
        << "the delete pass's add takes profile-add";
    CWebServiceMsgBldr builder(profile, u"https://192.0.2.7:8443/", u"user", u"");
    EXPECT_EQ(builder.GetFormAction(1, false).utf8(), "post");
    // The leading slash of "/add.cgi" is dropped; "del.cgi" has none and comes back unchanged.
    EXPECT_EQ(builder.GetFormUrl(1, false).utf8(), "add.cgi");
    // Operation 2 reads profile-del in delete mode, but without it looks for the absent
    // profile-update and gives an empty url.
    EXPECT_EQ(builder.GetFormUrl(2, true).utf8(), "del.cgi");
    EXPECT_EQ(builder.GetFormUrl(2, false).utf8(), "") << "no profile-update section";
}

TEST_F(Forms, ASectionWithoutFieldsPostsOnlyItsSubmit) {
    CWebServiceRequestGen generator(profile, nullptr, document);
    generator.InitTokenTable();
    const auto body = generator.GenerateWebServiceForm(1);
    // A fatal check, since the next line dereferences the body.
    ASSERT_TRUE(body);
    // The ampersand is there even though no field precedes it.
    EXPECT_EQ(CComBSTR(body->text).utf8(), "&action=");
    // Neither call finds a section: 0 has none outside delete mode, and 1 has none for a delete
    // form, although the delete method for 1 does exist.
    EXPECT_FALSE(generator.GenerateWebServiceForm(0));
    EXPECT_FALSE(generator.GenerateWebServiceDeleteForm(1));
}

} // namespace
} // namespace ondrisk
