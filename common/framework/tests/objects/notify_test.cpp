// Notifications of document objects: the notify-on-load walk over a document and change announcements up
// the Parent chain.
#include <functional>
#include <string>

#include "com/combstr.h"
#include "document_fixture.h"
#include "framework/attributes.h"
#include "framework/notify_on_load.h"

namespace testobjects {
namespace {

// The registry string form of the class ids that SetUp registers class objects under. They have to
// agree with CLSID_TestItem and CLSID_PlainItem, or a walk would end with REGDB_E_CLASSNOTREG
// instead of creating objects.
const std::string testClass = "{3C9E1F52-6A0B-4D27-9E84-51B7C2D0A610}";
const std::string plainClass = "{3C9E1F52-6A0B-4D27-9E84-51B7C2D0A611}";

// Replaces every T by the test class and every P by the plain class in GUID attributes.
std::string WithClasses(std::string xml) {
    // The search resumes at the value just handled. An inserted class id holds no further GUID="
    // text, so the loop always moves on and ends.
    for (std::size_t at = 0; (at = xml.find("GUID=\"", at)) != std::string::npos;) {
        at += 6;
        // The closing quote is part of the comparison, so only the whole values T and P are
        // replaced. A value such as not-a-guid or a class id written out in full stays as it is,
        // which the failure cases need.
        if (xml.compare(at, 2, "T\"") == 0)
            xml.replace(at, 1, testClass);
        else if (xml.compare(at, 2, "P\"") == 0)
            xml.replace(at, 1, plainClass);
    }
    return xml;
}

class NotifyOnLoad : public DocumentFixture {
protected:
    // Loads the text and walks from its document element, with the application object as the
    // parent handed to the walk. An ASSERT that fails inside Load returns from Load only, so the
    // steps after it still run.
    HRESULT Walk(const std::string& xml, BOOL save) {
        Load(WithClasses(xml));
        CComPtr<IXMLDOMElement> root;
        EXPECT_EQ(document->get_documentElement(&root), S_OK);
        return QVR::ApplyNotifyOnLoad(Application(), root, save);
    }
};

// Children are written out of priority order on purpose. c has skip="true" over a child that would
// otherwise load, e is switched off but its child k is not, and f differs from e in the capital of
// "False". g has no class at all, and q has a child so that its element outlives the named object.
const char* const walkedDocument = R"(<root>
    <a GUID="T" id="a" priority="5"/>
    <b GUID="T" id="b"/>
    <c GUID="T" id="c" priority="-1" skip="true"><d GUID="T" id="d"/></c>
    <e GUID="T" id="e" notifyonload="false"><k GUID="T" id="k"/></e>
    <f GUID="T" id="f" notifyonload="False" priority="12abc"/>
    <g id="g"><h GUID="T" id="h" priority="x"/></g>
    <p GUID="P" id="p"><q GUID="T" id="q" iscollection="true" name="q"><x/></q><r GUID="T" id="r" iscollection="TRUE"/></p>
</root>)";

// Under root the order is c with -1, then b, e, g and p, which have no priority and keep document
// order, then a with 5 and f with 12abc, which sorts behind 5. d is missing because c skips its
// children. e is not notified itself, yet k below it is, and "False" on f does not switch it off.
TEST_F(NotifyOnLoad, VisitsObjectsBeforeTheirChildrenAndChildrenByPriority) {
    EXPECT_EQ(Walk(walkedDocument, FALSE), S_OK);
    EXPECT_EQ(Entries("load:"), (std::vector<std::string>{"load:c", "load:b", "load:k", "load:h",
                                                          "load:q:named", "load:r", "load:a", "load:f"}));
    EXPECT_EQ(Entries("plain:"), std::vector<std::string>{"plain:p"});
    // As many releases as constructions means that the walk keeps no object alive, and the empty
    // registry shows the same for the named q.
    EXPECT_EQ(Entries("release:").size(), Entries("construct:").size());
    EXPECT_TRUE(app->registry.empty());
    EXPECT_NE(Xml("/root/p/q"), "");
}

// The same order as in the load walk, so priority, skip and notifyonload act alike for both
// notifications; only the kind of call differs.
TEST_F(NotifyOnLoad, TheSaveWalkSendsTheSaveNotification) {
    EXPECT_EQ(Walk(walkedDocument, TRUE), S_OK);
    EXPECT_TRUE(Entries("load:").empty());
    EXPECT_EQ(Entries("save:"), (std::vector<std::string>{"save:c", "save:b", "save:k", "save:h", "save:q",
                                                          "save:r", "save:a", "save:f"}));
}

// What objects add while the walk goes on is visited where the walk has still to go, as the rest of the
// document is, and not where it has been.
TEST_F(NotifyOnLoad, ElementsThatObjectsAddDuringTheWalkAreVisitedWhereItHasStillToGo) {
    // a adds below b, which is still ahead, so by-a loads before c. c adds below a, which is
    // already done, and e adds to d, whose children are being visited at that moment; neither
    // addition is loaded.
    EXPECT_EQ(Walk(R"(<root><a GUID="T" id="a" add="/root/b/x"/><b><x><y/></x></b>)"
                   R"(<c GUID="T" id="c" add="/root/a"/><d><e GUID="T" id="e" add="/root/d"/></d></root>)",
                   FALSE),
              S_OK);
    EXPECT_EQ(Entries("load:"), (std::vector<std::string>{"load:a", "load:by-a", "load:c", "load:e"}));
}

// Documents changed through the DOM before the walk, or made by it: the walk finds what it finds in the same
// text loaded.
struct ChangedCase {
    const char* name;
    const char* xml; // loaded before the change, with the test class for T
    // Returns void because the ASSERT macros used inside the lambdas can only return from a void
    // function. Such a failure leaves the lambda, not the test that called it.
    std::function<void(IXMLDOMDocument*)> change;
    // The journal entries expected from the walk, in order, the same for the changed document and
    // for its copy.
    std::vector<std::string> loads;
};

// g goes first with -1, c and z follow in document order and a comes last with 1. h starts without
// a class, so unchanged text would load only d and a.
const char* const changedDocument =
    R"(<root><a GUID="T" id="a" priority="1"/>)"
    R"(<g priority="-1"><h id="h"/></g><c><d GUID="T" id="d"/></c><z/></root>)";

// The element at path. If the path selects nothing or a node that is no element, the test is
// marked as failed and the result is null, since a function that returns a value can't use ASSERT.
CComPtr<IXMLDOMElement> Selected(IXMLDOMDocument* document, const char16_t* path) {
    CComPtr<IXMLDOMNode> node;
    EXPECT_EQ(document->selectSingleNode(CComBSTR(path), &node), S_OK);
    CComQIPtr<IXMLDOMElement> element(node);
    EXPECT_TRUE(element) << tessaly::com::toUtf8(path);
    return CComPtr<IXMLDOMElement>(element);
}

// A new element of document named name with the test class and the id.
CComPtr<IXMLDOMElement> Made(IXMLDOMDocument* document, const char16_t* name, const std::string& id) {
    // createElement leaves the element outside the tree; it is not walked until the caller appends
    // it.
    CComPtr<IXMLDOMElement> element;
    EXPECT_EQ(document->createElement(CComBSTR(name), &element), S_OK);
    QVR::SetNodeAttribute(element, "GUID", testClass);
    QVR::SetNodeAttribute(element, "id", id);
    return element;
}

// Appending moves the child itself and makes no copy, so a node that already has a parent leaves
// it.
void Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> appended;
    EXPECT_EQ(parent->appendChild(child, &appended), S_OK);
}

// The names become parts of test names, so they have to be unique and made of letters and digits.
const ChangedCase changedCases[] = {
    {"AGuidSetAfterTheLoad",
     changedDocument,
     [](IXMLDOMDocument* d) { QVR::SetNodeAttribute(Selected(d, u"/root/g/h"), "GUID", testClass); },
     {"load:h", "load:d", "load:a"}},
    {"ElementsMadeByCallsAndAppended",
     "<root/>",
     [](IXMLDOMDocument* d) {
         // The subtree is built from the inside out and attached to root last. x has priority 2
         // and w none, so w loads before x although it is appended after it, and y follows x
         // through the plain p.
         const auto root = Selected(d, u"/root");
         const auto outer = Made(d, u"x", "x");
         QVR::SetNodeAttribute(outer, "priority", "2");
         CComPtr<IXMLDOMElement> plain;
         ASSERT_EQ(d->createElement(CComBSTR(u"p"), &plain), S_OK);
         Append(plain, Made(d, u"y", "y"));
         Append(outer, plain);
         Append(root, outer);
         Append(root, Made(d, u"w", "w"));
     },
     {"load:w", "load:x", "load:y"}},
    {"ACloneAndANodeOfAnotherDocumentAppended",
     changedDocument,
     [](IXMLDOMDocument* d) {
         // The deep clone of c brings its own d under g, which goes first, so d loads twice: once
         // from the clone and once from c itself.
         CComPtr<IXMLDOMNode> clone;
         ASSERT_EQ(Selected(d, u"/root/c")->cloneNode(VARIANT_TRUE, &clone), S_OK);
         Append(Selected(d, u"/root/g/h"), clone);
         CComPtr<IXMLDOMDocument> other;
         ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, __uuidof(IXMLDOMDocument),
                                                   reinterpret_cast<void**>(&other)),
                   S_OK);
         VARIANT_BOOL loaded = VARIANT_FALSE;
         ASSERT_EQ(other->loadXML(CComBSTR(WithClasses(R"(<o><m GUID="T" id="m"/></o>)")), &loaded), S_OK);
         // The root element of the other document is appended without an import. The other
         // document's pointer goes out of scope with the lambda, so the walk reaches m when only
         // the node's new tree is held.
         CComPtr<IXMLDOMElement> foreign;
         ASSERT_EQ(other->get_documentElement(&foreign), S_OK);
         Append(Selected(d, u"/root/z"), foreign);
     },
     {"load:d", "load:d", "load:m", "load:a"}},
};

// Runs each change twice, once on the changed document and once on a copy, against the same
// expected list. A difference between the two would mean that the walk depends on how the nodes
// came about.
class ChangedDocument : public NotifyOnLoad, public ::testing::WithParamInterface<ChangedCase> {
protected:
    // The walk over document, or over a copy of it loaded from its nodes.
    HRESULT WalkChanged(bool copied) {
        Load(WithClasses(GetParam().xml));
        GetParam().change(document);
        CComPtr<IXMLDOMDocument> walked = document;
        if (copied) {
            // Gives up only this reference; the fixture's document stays alive as the source of
            // the copy. The pointer has to be empty before its address is passed as an out
            // parameter, or the old reference would be lost.
            walked.Release();
            EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30,
                                                      __uuidof(IXMLDOMDocument),
                                                      reinterpret_cast<void**>(&walked)),
                      S_OK);
            VARIANT_BOOL loaded = VARIANT_FALSE;
            // load accepts another document object as its source, so the nodes are copied without
            // writing the text to a file.
            EXPECT_EQ(walked->load(CComVariant(static_cast<IUnknown*>(document.p)), &loaded), S_OK);
            EXPECT_EQ(loaded, VARIANT_TRUE);
        }
        CComPtr<IXMLDOMElement> root;
        EXPECT_EQ(walked->get_documentElement(&root), S_OK);
        return QVR::ApplyNotifyOnLoad(Application(), root, FALSE);
    }
};

TEST_P(ChangedDocument, IsWalkedAsTheSameTextLoaded) {
    EXPECT_EQ(WalkChanged(false), S_OK);
    EXPECT_EQ(Entries("load:"), GetParam().loads);
}

TEST_P(ChangedDocument, ItsCopyIsWalkedAsTheSameTextLoaded) {
    EXPECT_EQ(WalkChanged(true), S_OK);
    EXPECT_EQ(Entries("load:"), GetParam().loads);
}

// The generator replaces the numeric suffix of the test names by the name of the case.
INSTANTIATE_TEST_SUITE_P(Changes, ChangedDocument, ::testing::ValuesIn(changedCases),
                         [](const ::testing::TestParamInfo<ChangedCase>& c) {
                             return std::string(c.param.name);
                         });

struct WalkFailure {
    const char* element;
    HRESULT expected;
};

// Each case places one failing element between two good ones: a shows that the walk had started,
// and b that it went no further.
class FailedWalk : public NotifyOnLoad, public ::testing::WithParamInterface<WalkFailure> {};

TEST_P(FailedWalk, EndsAtTheFirstFailure) {
    const std::string xml =
        std::string(R"(<root><a GUID="T" id="a"/>)") + GetParam().element + R"(<b GUID="T" id="b"/></root>)";
    EXPECT_EQ(Walk(xml, FALSE), GetParam().expected);
    EXPECT_EQ(Entries("load:"), std::vector<std::string>{"load:a"});
}

// The three cases fail at different steps: the text can't be read as a class id, the class id has
// no registered class, and the object exists but reports a failure itself.
INSTANTIATE_TEST_SUITE_P(Elements, FailedWalk,
                         ::testing::Values(WalkFailure{R"(<z GUID="not-a-guid"/>)", CO_E_CLASSSTRING},
                                           WalkFailure{
                                               R"(<z GUID="{00000000-0000-0000-0000-00000000ABCD}"/>)",
                                               REGDB_E_CLASSNOTREG},
                                           WalkFailure{R"(<z GUID="T" id="z" fail="true"/>)", E_ABORT}));

TEST_F(NotifyOnLoad, NotificationsWithoutAnswerPointerAreRefused) {
    Load(R"(<root/>)");
    CComPtr<IUnknown> object;
    ASSERT_EQ(Create("/root", FALSE, object), S_OK);
    CComPtr<IVarnoXBNotify> notify;
    ASSERT_EQ(object->QueryInterface(&notify), S_OK);
    EXPECT_EQ(notify->OnLoadNotify(nullptr), E_INVALIDARG);
    EXPECT_EQ(notify->OnSaveNotify(nullptr), E_INVALIDARG);
}

// announcerSwitch is attribute text placed on c, after selects the kind of announcement, and
// refusedAbove makes b refuse. expected is the answer that AnnounceChange gives to c.
struct AnnouncementCase {
    const char* announcerSwitch;
    BOOL after;
    bool refusedAbove;
    bool expected;
    std::vector<std::string> calls;
};

class Announcement : public DocumentFixture, public ::testing::WithParamInterface<AnnouncementCase> {};

// c announces to b and a (its parent chain), then to the application object, which has no notifications.
TEST_P(Announcement, TravelsUpTheParentChain) {
    const AnnouncementCase& c = GetParam();
    Load(std::string(R"(<root><a id="a"><b id="b")") + (c.refusedAbove ? R"( refuse="true")" : "") +
         R"(><c id="c" )" + c.announcerSwitch + "/></b></a></root>");
    // The chain comes from the parent passed to Create, not from the nesting of the elements, so b
    // has to be given a, and c has to be given b. The journal is cleared afterwards to drop the
    // construction entries.
    CComPtr<IUnknown> a, b, announcer;
    ASSERT_EQ(Create("/root/a", FALSE, a), S_OK);
    ASSERT_EQ(Create("/root/a/b", FALSE, b, a), S_OK);
    ASSERT_EQ(Create("/root/a/b/c", FALSE, announcer, b), S_OK);
    journal.clear();
    EXPECT_EQ(Item(announcer)->AnnounceChange(CComBSTR(u"port"), CComVariant(1), c.after), c.expected);
    EXPECT_EQ(journal, c.calls);
}

// With no switch, a switch set to FALSE or a switch for the other kind, nobody is called and the
// answer is true. When b refuses, a is not asked and the answer is false. The value maybe is
// neither true nor false and gives false without a call.
INSTANTIATE_TEST_SUITE_P(
    Switches, Announcement,
    ::testing::Values(
        AnnouncementCase{R"(notifyafterchange="true")", TRUE, false, true, {"after:b:port", "after:a:port"}},
        AnnouncementCase{
            R"(notifybeforechange="True")", FALSE, false, true, {"before:b:port", "before:a:port"}},
        AnnouncementCase{R"(notifybeforechange="1")", FALSE, true, false, {"before:b:port"}},
        AnnouncementCase{"", TRUE, false, true, {}},
        AnnouncementCase{R"(notifyafterchange="FALSE")", TRUE, false, true, {}},
        AnnouncementCase{R"(notifyafterchange="true")", FALSE, false, true, {}},
        AnnouncementCase{R"(notifyafterchange="maybe")", TRUE, false, false, {}}));

// Without its element the object can't read its switch, and the answer is false. That differs from
// an element that merely lacks the switch, where the answer is true.
TEST_F(DocumentFixture, AnObjectWhoseElementVanishedAnnouncesNothing) {
    Load(R"(<root><a id="a" notifyafterchange="true"/></root>)");
    CComPtr<IUnknown> object;
    ASSERT_EQ(Create("/root/a", FALSE, object), S_OK);
    ASSERT_EQ(Item(object)->RemoveElement(), S_OK);
    journal.clear();
    EXPECT_FALSE(Item(object)->AnnounceChange(CComBSTR(u"port"), CComVariant(1), TRUE));
    EXPECT_TRUE(journal.empty());
}

} // namespace
} // namespace testobjects
