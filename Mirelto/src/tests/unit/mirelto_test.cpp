// CMirelto objects in the test's apartment, bound to copier elements of a document of the test's own: the
// binding, what the description page gives, the copier element's helpers, the events and their arguments,
// the property hooks, the message map, the busy flag and the refusals of the template.
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "com/errorinfo.h"
#include "com/guidtext.h"
#include "copier_elements.h"
#include "copier_event_sink.h"
#include "driver_fixture.h"
#include "framework/class_factory.h"
#include "os/folders.h"
#include "os/named_event.h"
#include "os/resource_module.h"
#include "os/resource_url.h"
#include "test_application.h"
#include "testsupport/process.h"
#include "xml_page_driver/mirelto.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;
using testing::ReportedCode;

// CMirelto with the template's helpers at hand.
class ProbedMirelto : public CMirelto {
public:
    using QVR::CCopierCore::AnnounceStatusChange;
    using QVR::CCopierCore::CountModifiedProfiles;
    using QVR::CCopierCore::CountProfilesOnCopier;
    using QVR::CCopierCore::FindPendingProfile;
    using QVR::CCopierCore::FireInternalStatusChange;
    using QVR::CCopierCore::FormatModuleMessage;
    using QVR::CCopierCore::GetDnsServerText;
    using QVR::CCopierCore::GetHelpPageUrl;
    using QVR::CCopierCore::GetHttpErrorText;
    using QVR::CCopierCore::GetPingTimeOut;
    using QVR::CCopierCore::GetStoredStatus;
    using QVR::CCopierCore::IsValidated;
    using QVR::CCopierCore::m_lCancel;
    using QVR::CCopierCore::ReadChildText;
    using QVR::CCopierCore::SetChildText;
    using QVR::CCopierCore::SetValidated;
};

// Each test loads its own document through the fixture and then binds a driver to a copier in it,
// so the order is always Load, Bind, use. The drivers are created as ProbedMirelto, which lets a
// test call the helpers that the class above makes public.
class Mirelto : public testing::DriverFixture {
protected:
    // The driver of the copier element at the address, bound as the copier collection binds it.
    HRESULT Bind(std::string_view ip, CComPtr<IVarnoXBCopier>& driver, IUnknown* parent = nullptr) {
        // The qualified name is needed because this Bind hides the template of the same name in
        // the fixture's base.
        return DriverFixture::Bind<ProbedMirelto>(ip, driver, parent);
    }
    // The casts go down one step at a time and check nothing at run time, so the pointer must come
    // from an object created as ProbedMirelto, as Bind does. An aggregated driver built on plain
    // CMirelto must not be passed here. The result carries no reference of its own and is good
    // only as long as the caller's driver pointer holds the object.
    static ProbedMirelto* Object(IVarnoXBCopier* driver) {
        return static_cast<ProbedMirelto*>(
            static_cast<CMirelto*>(static_cast<QVR::CCopierImpl<CMirelto>*>(driver)));
    }
    // The driver of a copier with the UTF-8 test page at 192.0.2.7.
    ProbedMirelto* Bound(CComPtr<IVarnoXBCopier>& driver, std::string_view attributes = "id=\"A1\"",
                         std::string_view children = {}) {
        // The document has to be loaded before the binding, which looks the copier up in it by
        // address. A failed binding is recorded with EXPECT, since ASSERT cannot be used in a
        // function that returns a value. The function then returns null, so callers test the
        // result with ASSERT_TRUE before using it.
        Load(CopierXml("192.0.2.7", PageText("copier_utf8.xml"), attributes, children));
        EXPECT_EQ(Bind("192.0.2.7", driver), S_OK);
        return driver ? Object(driver) : nullptr;
    }
};

// Binding needs both an address and a page that parses, but a refused copier still leaves marks in
// the document. With an address, the logon property is written as "false" and the profiles element
// exists. Without an address, neither is there.
TEST_F(Mirelto, OnlyACopierWithAnAddressAndAPageThatParsesIsBound) {
    const struct {
        const char* what;
        std::string copier;
        HRESULT bound;
        const char* logon;
    } rows[] = {
        {"the page", CopierXml("192.0.2.7", PageText("copier_utf8.xml")), S_OK, "true"},
        {"no configxml", CopierXml("192.0.2.7", ""), E_UNEXPECTED, "false"},
        {"a page that does not parse", CopierXml("192.0.2.7", "<COPIER halvern='open'>"), E_UNEXPECTED,
         "false"},
        {"an empty configxml", R"(<copier ip="192.0.2.7"><configxml persist="true"/></copier>)", E_UNEXPECTED,
         "false"},
        {"no address", R"(<copier><configxml persist="true"><![CDATA[<COPIER/>]]></configxml></copier>)",
         E_UNEXPECTED, ""},
    };
    for (const auto& row : rows) {
        Load(row.copier);
        CComPtr<IVarnoXBCopier> driver;
        // The element is fetched first and bound through self::node(), not by its address, so that
        // the row without an ip attribute can go through the same call as the others.
        const CComPtr<IXMLDOMNode> copier = Node("//copier");
        EXPECT_EQ(QVR::CXBClassFactory<ProbedMirelto>::CreateXBObject(copier, CComBSTR(u"self::node()"),
                                                                      application, FALSE, IID_IVarnoXBCopier,
                                                                      reinterpret_cast<void**>(&driver)),
                  row.bound)
            << row.what;
        // A refused binding must leave the out pointer null, so that a caller never holds a
        // half-bound driver.
        EXPECT_EQ(driver != nullptr, row.bound == S_OK) << row.what;
        EXPECT_EQ(Text("//copier/properties/property[@name='non-anonymous_logon']/value"), row.logon)
            << row.what;
        // The right side is false for the last row alone. "no configxml" fails to bind but is not
        // "no address", so the profiles element is still expected there; "no address" fails both
        // halves, and the element must be missing.
        EXPECT_EQ(Node("//copier/profiles") != nullptr,
                  row.bound == S_OK || std::string(row.what) != "no address")
            << row.what;
    }
}

// Checks what a client can learn about a bound driver: its class, the interfaces that promise
// error information, and its parent, including the case where no parent was given.
TEST_F(Mirelto, IdentityInterfacesAndParent) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(driver);
    ASSERT_TRUE(copier);
    CLSID clsid{};
    EXPECT_EQ(copier->GetClassID(nullptr), E_INVALIDARG);
    EXPECT_EQ(copier->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Mirelto);
    // S_OK means that a failure in that interface may leave an error object to read. S_FALSE is
    // the answer for interfaces without that promise; it is a success code too, so callers have to
    // compare with S_OK and not use SUCCEEDED.
    const std::pair<const IID*, HRESULT> support[] = {{&IID_IVarnoXBCopier, S_OK},
                                                      {&IID__IVarnoXBInternalCopierEvents, S_OK},
                                                      {&IID_IPersist, S_OK},
                                                      {&IID_IVarnoXBCopierInternal, S_OK},
                                                      {&IID_IBusy, S_OK},
                                                      {&IID_IVarnoXBNotify, S_OK},
                                                      {&IID_IConnectionPointContainer, S_FALSE},
                                                      {&IID_IDispatch, S_FALSE},
                                                      {&IID_IExternalConnection, S_FALSE}};
    for (const auto& [iid, answer] : support)
        EXPECT_EQ(copier->InterfaceSupportsErrorInfo(*iid), answer) << tessaly::com::formatGuid(*iid);
    CComPtr<IDispatch> parent;
    EXPECT_EQ(driver->get_Parent(nullptr), E_POINTER);
    ASSERT_EQ(driver->get_Parent(&parent), S_OK);
    // The comparison is by COM identity, because two interface pointers to one object need not
    // have the same value.
    EXPECT_TRUE(parent.IsEqualObject(application));

    // A second driver on the same element, created with a null parent. Having no parent is not an
    // error: get_Parent answers S_FALSE and gives null.
    CComPtr<IVarnoXBCopier> orphan;
    const CComPtr<IXMLDOMNode> element = Node("//copier");
    ASSERT_EQ(QVR::CXBClassFactory<ProbedMirelto>::CreateXBObject(element, CComBSTR(u"self::node()"), nullptr,
                                                                  FALSE, IID_IVarnoXBCopier,
                                                                  reinterpret_cast<void**>(&orphan)),
              S_OK);
    // The pointer is emptied first, so that the null check below speaks of the orphan's answer and
    // not of the parent fetched earlier.
    parent.Release();
    EXPECT_EQ(orphan->get_Parent(&parent), S_FALSE);
    EXPECT_FALSE(parent);
}

// An outer object of the test that holds an aggregated driver: it answers IUnknown itself and asks the inner
// object for the rest.
class Outer : public IUnknown {
public:
    virtual ~Outer() = default;
    // COM identity demands that IUnknown always leads to the outer object, so that request is
    // never passed on. Other interfaces come from the inner object, whose interface pointers count
    // their references here. Without an inner object the answer is E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            // A pointer that is handed out carries a reference, which the caller has to release.
            // For forwarded requests the inner object's answer does this counting.
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    // Only the number is kept. The object lives on the test's stack, so Release must not delete it
    // when the count falls.
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    // Starts at one for the test itself, so the count is always one more than the number of
    // interface pointers held.
    ULONG references = 1;
    CComPtr<IUnknown> inner;
};

// Follows the outer object's count through the life of an aggregated driver: 1 at the start, 2
// with the copier interface, 3 while the identity is held and 2 after it, 3 again with IBusy, and
// 1 once both interfaces are released.
TEST_F(Mirelto, AnAggregatedDriverAnswersForItsOuterObject) {
    Outer outer;
    CComAggObject<CMirelto>* aggregate = nullptr;
    ASSERT_EQ(CComAggObject<CMirelto>::CreateInstance(&outer, &aggregate), S_OK);
    // The inner object's own IUnknown is kept here. It counts on the inner object and keeps it
    // alive, which is why the outer count is still 1 after this line.
    outer.inner = aggregate;
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(outer.QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier)), S_OK);
    EXPECT_EQ(outer.references, 2u) << "the interface counts on the outer object";
    CComPtr<IUnknown> identity;
    // The question is put to an interface of the inner object but must be answered by the outer
    // one; otherwise a client would see two identities for one object.
    ASSERT_EQ(copier->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
    identity.Release();
    CComPtr<IBusy> busy;
    EXPECT_EQ(copier->QueryInterface(IID_IBusy, reinterpret_cast<void**>(&busy)), S_OK);
    EXPECT_EQ(outer.references, 3u);
    busy.Release();
    copier.Release();
    EXPECT_EQ(outer.references, 1u);
    // The inner object goes last, after the interfaces taken from it and while the outer object
    // that they counted on still exists.
    outer.inner.Release();
}

TEST_F(Mirelto, TheDescriptionGivesPagesCodePageVersionAndLogon) {
    // The four pages differ in encoding, version and logon. The Latin-1 page yields version 0.0,
    // and the anonymous page needs no logon and has "/" as its first profile page in place of the
    // edit page.
    const struct {
        const char* page;
        UINT codePage;
        double version;
        BOOL logon;
        const char* profilePage;
    } rows[] = {{"copier_utf8.xml", 65001, 1.5, TRUE, "/qvr_edit.html"},
                {"copier_latin1.xml", 28591, 0.0, TRUE, "/qvr_edit.html"},
                {"copier_sjis.xml", 932, 1.5, TRUE, "/qvr_edit.html"},
                {"copier_anonymous.xml", 65001, 2.0, FALSE, "/"}};
    for (const auto& row : rows) {
        Load(CopierXml("192.0.2.7", PageText(row.page)));
        CComPtr<IVarnoXBCopier> driver;
        ASSERT_EQ(Bind("192.0.2.7", driver), S_OK) << row.page;
        ProbedMirelto* copier = Object(driver);
        EXPECT_EQ(copier->GetCopierCodePage(), row.codePage) << row.page;
        EXPECT_EQ(copier->GetHalvernVersion(), row.version) << row.page;
        // Index 0 depends on the description and index 1 is the same for these pages. An index
        // outside that range, here 2 and -1, gives an empty text and no error.
        EXPECT_EQ(copier->GetProfilePageUrl(0), row.profilePage) << row.page;
        EXPECT_EQ(copier->GetProfilePageUrl(1), "/copier_xml.html");
        EXPECT_EQ(copier->GetProfilePageUrl(2), "");
        EXPECT_EQ(copier->GetProfilePageUrl(-1), "");
        EXPECT_EQ(Text("//copier/properties/property[@name='non-anonymous_logon']/value"),
                  row.logon ? "true" : "false");
        std::string name;
        copier->GetCopierImageName(name);
        EXPECT_EQ(name, "COPIER_IMAGE");
    }
}

// The test runs as a private copy of itself: the casperon.config beside it is its own.
TEST_F(Mirelto, TheFtpLogInIsAUserFieldOfItsNamespaceInTheAddForm) {
    // A logon is needed when the ADD form holds a USER element in the right namespace. The prefix
    // does not matter, as the f: row shows, while a USER without a namespace or a PASSWORD field
    // does not count. A namespace in the configuration replaces the built-in one and is not added
    // to it: with "urn:other" set, the built-in namespace no longer matches. The last row has an
    // apostrophe in the namespace, which must not break the search for the field.
    const struct {
        const char* setting; // the namespace in casperon.config, none when null
        const char* field;
        BOOL logon;
    } rows[] = {{nullptr, R"(<ftp:USER xmlns:ftp="urn:tessaly:copier:ftp-login" name="u"/>)", TRUE},
                {nullptr, R"(<f:USER xmlns:f="urn:tessaly:copier:ftp-login" name="u"/>)", TRUE},
                {nullptr, R"(<ftp:USER xmlns:ftp="urn:other" name="u"/>)", FALSE},
                {nullptr, R"(<USER name="u"/>)", FALSE},
                {nullptr, R"(<ftp:PASSWORD xmlns:ftp="urn:tessaly:copier:ftp-login" name="p"/>)", FALSE},
                {"urn:other", R"(<ftp:USER xmlns:ftp="urn:other" name="u"/>)", TRUE},
                {"urn:other", R"(<ftp:USER xmlns:ftp="urn:tessaly:copier:ftp-login" name="u"/>)", FALSE},
                {"urn:it's", R"(<ftp:USER xmlns:ftp="urn:it's" name="u"/>)", TRUE}};
    const auto config = tessaly::os::installationFolder() / "casperon.config";
    for (const auto& row : rows) {
        // Removing a file that is not there is no error. Rows without a setting need the file
        // gone, or they would be judged by a namespace left behind.
        std::filesystem::remove(config);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the binding below.
        if (row.setting)
            std::ofstream(config) << "<casperon><copier><ftploginnamespace>" << row.setting
                                  << "</ftploginnamespace></copier></casperon>\n";
        const std::string page = std::string("<COPIER halvern=\"open\"><HTTPPROFILE><ADD url=\"qvr.html\">") +
                                 row.field + "</ADD></HTTPPROFILE></COPIER>";
        Load(CopierXml("192.0.2.7", page));
        CComPtr<IVarnoXBCopier> driver;
        ASSERT_EQ(Bind("192.0.2.7", driver), S_OK) << row.field;
        EXPECT_EQ(Text("//copier/properties/property[@name='non-anonymous_logon']/value"),
                  row.logon ? "true" : "false")
            << row.field;
    }
    // Leaves the folder without a configuration, so that later tests in this process see the
    // built-in namespace again.
    std::filesystem::remove(config);
}

// A fresh description takes the place of the stored one: the page, the DNS servers read from it,
// and the name, model, location and serial number that come with it. The page must also survive
// saving and loading unchanged.
TEST_F(Mirelto, ANewDescriptionReplacesTheStoredPageAndReadsItsDnsServers) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(driver);
    ASSERT_TRUE(copier);
    std::string page = PageText("copier_anonymous.xml");
    page.replace(page.find("192.0.2.53"), 10, "203.0.113.5");
    // A replacement of zero characters is an insertion. The note holds "]]>", the sequence that
    // ends a CDATA section, so the page cannot be written out as one plain section without care.
    page.replace(page.find("<SETUP>"), 0, "<NOTE text=\"a ]]> b\"/>\n");
    // White space at the end of the page must be kept too, as the comparison at the end is exact.
    page += "\n  ";
    CComBSTR name(u"Hall copier"), model(u"K-200 50%"), location(u"Floor 1"), serial(u"A1");
    ValidationRecord record{};
    record.name = name;
    record.model = model;
    record.location = location;
    record.serialNumber = serial;
    record.text = reinterpret_cast<BYTE*>(page.data());
    // The length counts the zero byte that follows the string's characters. That byte must not
    // become part of the stored page, which is compared below with the text without it.
    record.textLength = static_cast<unsigned long>(page.size() + 1);
    copier->LoadCopierDescription(&record);
    // The second load meets a page that the first one stored. If pages were appended and not
    // replaced, the section count below would be 2.
    copier->LoadCopierDescription(&record);

    CComPtr<IXMLDOMNodeList> sections;
    ASSERT_EQ(document->selectNodes(CComBSTR(u"//copier/configxml/node()"), &sections), S_OK);
    LONG count = 0;
    sections->get_length(&count);
    EXPECT_EQ(count, 1) << "one section, whatever was stored before";
    EXPECT_EQ(Text("//copier/dnsprimary"), "203.0.113.5");
    EXPECT_EQ(copier->GetHalvernVersion(), 2.0);
    EXPECT_EQ(Text("//copier/properties/@name"), "Hall copier");
    // Property values are stored escaped: in "K-200 50%" the space becomes %20 and the percent
    // sign %25. The name attribute above is stored as it is, so the two need different treatment
    // when read.
    EXPECT_EQ(Text("//copier/properties/property[@name='model']/value"), "K-200%2050%25")
        << "the stored form";
    EXPECT_EQ(Text("//copier/properties/property[@name='location']/value"), "Floor%201");
    EXPECT_EQ(Text("//copier/properties/property[@name='serialno']/value"), "A1");

    // The saved document loads again and holds the page as it was given.
    CComBSTR saved;
    ASSERT_EQ(document->get_xml(&saved), S_OK);
    CComPtr<IXMLDOMDocument> reloaded;
    ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&reloaded)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(reloaded->loadXML(saved, &loaded), S_OK);
    ASSERT_EQ(loaded, VARIANT_TRUE);
    CComPtr<IXMLDOMNodeList> stored;
    ASSERT_EQ(reloaded->selectNodes(CComBSTR(u"//copier/configxml/node()"), &stored), S_OK);
    std::string text;
    // The saved text may come back as several nodes, because "]]>" cannot stand inside one CDATA
    // section, so the pieces are joined in order. Releasing the node at the end of each round
    // empties the pointer before nextNode fills it again.
    for (CComPtr<IXMLDOMNode> section; stored->nextNode(&section) == S_OK && section; section.Release()) {
        CComVariant data;
        section->get_nodeValue(&data);
        text += CComBSTR(tessaly::com::view(data.bstrVal)).utf8();
    }
    EXPECT_EQ(text, page);
}

// A description that does not parse drops the page in use but not what was taken from the former
// one. Version and profile page fall back to 0.0 and "/", the code page cannot be told at all, and
// the DNS servers stay.
TEST_F(Mirelto, AnUnparsableDescriptionLeavesAnEmptyDocument) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(driver);
    ASSERT_TRUE(copier);
    std::string broken = "<COPIER";
    ValidationRecord record{};
    record.text = reinterpret_cast<BYTE*>(broken.data());
    // This time the length does not count a zero byte, so both ways of giving the length are
    // covered by the tests.
    record.textLength = static_cast<unsigned long>(broken.size());
    copier->LoadCopierDescription(&record);
    EXPECT_EQ(copier->GetHalvernVersion(), 0.0);
    EXPECT_EQ(copier->GetProfilePageUrl(0), "/");
    // Unlike the two calls above, this one has no fallback and throws, so callers have to be ready
    // for a ComError once a bad description was loaded.
    EXPECT_THROW(copier->GetCopierCodePage(), tessaly::com::ComError);
    EXPECT_EQ(Text("//copier/dnsprimary"), "192.0.2.53") << "the stored servers stay";
    // The raw text is stored even though it could not be parsed.
    EXPECT_EQ(Text("//copier/configxml"), "<COPIER");
}

// The profile list mixes operation codes so that the two counts and the search each leave out
// something different. Profile "f" has no opcode and is in neither count; "b" is to be added and
// so is not yet on the copier; "a" is there but unchanged.
TEST_F(Mirelto, ChildrenCountsAndStoredState) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(
        driver, "id=\"A1\"",
        "<profiles><profile name=\"a\" opcode=\"NOOP\"/><profile name=\"b\" opcode=\"ADD\"/>"
        "<profile name=\"c\" opcode=\"UPDATE\"/><profile name=\"it's\" opcode=\"DELETE\"/>"
        "<profile name=\"it\" opcode=\"DELETE\"/><profile name=\"e\" opcode=\"update\"/><profile name=\"f\"/>"
        "</profiles>");
    ASSERT_TRUE(copier);
    const CComPtr<IXMLDOMNode> element = Node("//copier");
    copier->SetChildText(element, "note", "first", false);
    // The last argument sets persist only when the child is created. This call changes the text to
    // "second" but leaves the "false" of the first call.
    copier->SetChildText(element, "note", "second", true);
    EXPECT_EQ(Text("//copier/note"), "second");
    EXPECT_EQ(Text("//copier/note/@persist"), "false") << "an existing child keeps its persist";
    EXPECT_EQ(copier->ReadChildText(element, "missing"), "");

    EXPECT_EQ(copier->CountProfilesOnCopier(), 5) << "NOOP, UPDATE, two DELETE and update";
    EXPECT_EQ(copier->CountModifiedProfiles(), 5) << "ADD, UPDATE, two DELETE and update";
    EXPECT_FALSE(copier->FindPendingProfile(u"a")) << "NOOP";
    EXPECT_FALSE(copier->FindPendingProfile(u"e")) << "update in lower case reads as NOOP";
    EXPECT_FALSE(copier->FindPendingProfile(u""));
    // The apostrophe must not end the name early in the search: the profile "it", also marked
    // DELETE, would be the wrong match, which is why the name is checked again below.
    const CComPtr<IXMLDOMNode> quoted = copier->FindPendingProfile(u"it's");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(QVR::GetAttributeValue(quoted, "name"), "it's");
    EXPECT_EQ(QVR::GetAttributeValue(copier->FindPendingProfile(u"b"), "opcode"), "ADD");

    EXPECT_EQ(copier->GetStoredStatus(element), "UNKNOWN");
    EXPECT_FALSE(copier->IsValidated());
    copier->SetValidated(true, element);
    EXPECT_TRUE(copier->IsValidated());
    EXPECT_EQ(Text("//copier/validated/@persist"), "false");
    // Filled with a dummy text, so that the check shows that the call replaces what the caller
    // passed in.
    std::string server = "x";
    EXPECT_EQ(copier->GetDnsServerText(2, false, server), 0);
    EXPECT_EQ(server, "198.51.100.53");
    // Asking for a new validation does not make the call fail when the copier cannot be reached:
    // it still returns 0 and the stored first server.
    EXPECT_EQ(copier->GetDnsServerText(1, true, server), 0);
    EXPECT_EQ(server, "192.0.2.53");
    EXPECT_EQ(Text("//copier/status"), "UNKNOWN") << "the copier could not be validated again";
    EXPECT_EQ(copier->GetHelpPageUrl(), "http://192.0.2.7/help_english.html");
}

TEST_F(Mirelto, SettingsTextsAndStatusAnnouncements) {
    std::vector<std::string> first, second;
    // Registers two collections under the names that the document uses. Each one writes the
    // announcements it receives into its vector, which lets the test see who was told.
    state.registered[u"xbtools_Copiers"] = testing::MakeAnnouncedCollection(first);
    state.registered[u"xbtools_myCopiers"] = testing::MakeAnnouncedCollection(second);
    CComPtr<IVarnoXBCopier> driver;
    // Four lists: two registered ones with this copier, one that nobody registered, and one with
    // the id "A", which must not match "A'1". The first name occurs twice, yet that collection may
    // be told only once. The text is placed outside copierdata by closing that element early and
    // opening another, which keeps the document well formed.
    const std::string collections = "<copiers name=\"xbtools_Copiers\"><copieritem id=\"A'1\"/></copiers>"
                                    "<copiers name=\"xbtools_myCopiers\"><copieritem id=\"A'1\"/></copiers>"
                                    "<copiers name=\"unregistered\"><copieritem id=\"A'1\"/></copiers>"
                                    "<copiers name=\"xbtools_Copiers\"><copieritem id=\"A\"/></copiers>";
    // The collections that list the copier, beside copierdata.
    Load(CopierXml("192.0.2.7", PageText("copier_utf8.xml"), "id=\"A'1\"") + "</copierdata>" + collections +
         "<copierdata>");
    ASSERT_EQ(Bind("192.0.2.7", driver), S_OK);
    ProbedMirelto* copier = Object(driver);
    copier->FireInternalStatusChange(qvrCopierStatusOffline);
    EXPECT_EQ(first, (std::vector<std::string>{"192.0.2.7 1"}));
    EXPECT_EQ(second, (std::vector<std::string>{"192.0.2.7 1"}));

    // The argument is the fallback that holds while no time-out is set. Once one is, it wins: 750
    // is returned although 2000 was passed.
    EXPECT_EQ(copier->GetPingTimeOut(2000), 2000u) << "no PingTimeOut";
    state.pingTimeOut = 750;
    EXPECT_EQ(copier->GetPingTimeOut(2000), 750u);

    std::string text;
    copier->FormatModuleMessage(tessaly::os::currentModuleFileName(), TLB_QVR_E_INVALIDOBJ, text);
    EXPECT_EQ(text, "Object is invalid.");
    text = "kept";
    // A code without a message leaves the caller's text as it was, so callers should put a
    // sensible default there first.
    copier->FormatModuleMessage(tessaly::os::currentModuleFileName(), 0x82159999, text);
    EXPECT_EQ(text, "kept");
    // When the module cannot be opened, a well-known code such as E_FAIL still gets its general
    // text.
    copier->FormatModuleMessage("/no/such/module", E_FAIL, text);
    EXPECT_EQ(text, "Unspecified error");
    EXPECT_FALSE(ProbedMirelto::GetHttpErrorText(12002).empty());
    // A code without a text gives an empty string, which is not an error.
    EXPECT_EQ(ProbedMirelto::GetHttpErrorText(7), "");
}

// The sink notes each call as the event's number followed by type and value of its arguments: 8 is
// a string, 3 a long and 9 an object. "6 8:Scans 3:3 3:7" is thus event 6 with a name and two
// numbers.
TEST_F(Mirelto, EventsCarryTheirArgumentsAsTheEngineGivesThem) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(driver);
    ASSERT_TRUE(copier);
    CComVariant none[1];
    EXPECT_EQ(copier->FireCopierEvent(1, none, 0), S_OK) << "no sink, nothing fired";

    CComObject<testing::CopierEventSink>* sink = nullptr;
    CComObject<testing::CopierEventSink>::CreateInstance(&sink);
    // The new object starts without a reference, and this pointer takes the first one. The raw
    // pointer is kept only to read the recorded events and is good while this one holds the
    // object.
    CComPtr<IDispatch> held(sink);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(held, &cookie), S_OK);

    CComPtr<IDispatch> error(held);
    // The arguments are copied into the vector, so the firer gets an array it may write to. The
    // count is passed apart from the vector, which allows a call with fewer arguments than the
    // array holds.
    const auto fire = [&](LONG id, std::vector<CComVariant> args, LONG count) {
        return copier->FireCopierEvent(id, args.data(), count);
    };
    const CComVariant name(u"Scans"), seven(7), two(2), three(3), object(error.p);
    fire(1, {name, seven}, 2);
    // Only the name is counted, so the 7 behind it is not read. The sink still gets two arguments,
    // the second filled in as 0.
    fire(2, {name, seven}, 1);
    fire(3, {name, seven}, 2);
    fire(4, {seven}, 1);
    fire(5, {two, three, seven}, 3);
    fire(6, {name, three, seven}, 3);
    fire(7, {name, two, three, seven}, 4);
    fire(8, {name, object}, 2);
    fire(9, {name, CComVariant(static_cast<IDispatch*>(nullptr))}, 2);
    EXPECT_EQ(fire(10, {seven}, 1), 0);
    // Numbers 11 and 0 are no known events. They return 0 like the others, and only the missing
    // entries in the list below show that nothing was fired.
    EXPECT_EQ(fire(11, {name}, 1), 0);
    EXPECT_EQ(fire(0, {name}, 1), 0);
    EXPECT_EQ(sink->events,
              (std::vector<std::string>{"1 8:Scans 3:7", "2 8:Scans 3:0", "3 8:Scans 3:7", "4 3:7",
                                        "5 3:2 3:3 3:7", "6 8:Scans 3:3 3:7", "7 8:Scans 3:2 3:3 3:7",
                                        "8 8:Scans 9:object", "9 8:Scans 9:null", "10 3:7"}));

    sink->events.clear();
    EXPECT_EQ(copier->FireProfileEvent(1, CComBSTR(u"New")), S_OK);
    EXPECT_EQ(copier->FireProfileEvent(2, CComBSTR(u"Changed")), S_OK);
    EXPECT_EQ(copier->FireProfileEvent(3, CComBSTR(u"Gone")), S_OK);
    // Only the kinds 1 to 3 exist, and a profile event needs a name. The refused calls fire
    // nothing, as the list below holds just the first three.
    EXPECT_EQ(copier->FireProfileEvent(4, CComBSTR(u"x")), E_INVALIDARG);
    EXPECT_EQ(copier->FireProfileEvent(0, CComBSTR(u"x")), E_INVALIDARG);
    EXPECT_EQ(copier->FireProfileEvent(1, CComBSTR(u"")), E_INVALIDARG);
    EXPECT_EQ(copier->FireProfileEvent(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(sink->events, (std::vector<std::string>{"1 8:New 3:0", "2 8:Changed 3:0", "3 8:Gone 3:0"}));

    sink->events.clear();
    // While this is not zero, both firers return 0 without calling a sink, so a caller cannot tell
    // from the result that the event was dropped. It is set back at once because the later check
    // is about unadvising, not cancelling.
    copier->m_lCancel = 1;
    EXPECT_EQ(fire(6, {name, three, seven}, 3), 0);
    EXPECT_EQ(copier->FireProfileEvent(1, CComBSTR(u"New")), 0);
    copier->m_lCancel = 0;
    EXPECT_TRUE(sink->events.empty()) << "no event while cancelling";
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    fire(1, {name, seven}, 2);
    EXPECT_TRUE(sink->events.empty());
}

// Sinks that the firers pass over: one answers the events' interface but not IDispatch, one fails every call.
class SinkWithoutDispatch : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    // The map offers the events' interface through the IDispatch base but does not list IDispatch
    // itself. The connection point therefore accepts the sink, while a query for IDispatch on it
    // fails.
    BEGIN_COM_MAP(SinkWithoutDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IVarnoXBCopierEvents, IDispatch)
    END_COM_MAP()

    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        ++calls;
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    // Stays 0 as long as the firers keep to the IDispatch they have asked for.
    int calls = 0;
};

class FailingSink : public testing::CopierEventSink {
public:
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argument) override {
        // The event is recorded before the failure is returned, so that the test can see that this
        // sink was reached.
        EventSink::Invoke(id, riid, lcid, flags, params, result, exception, argument);
        return DISP_E_EXCEPTION;
    }
};

// One sink must not be able to keep events from another. The healthy sink is advised after the two
// troublesome ones, and must still get its event.
TEST_F(Mirelto, ASinkWithoutDispatchOrWithAFailingCallDoesNotStopTheOthers) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(driver);
    ASSERT_TRUE(copier);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point), S_OK);
    CComObject<SinkWithoutDispatch>* plain = nullptr;
    CComObject<SinkWithoutDispatch>::CreateInstance(&plain);
    CComObject<FailingSink>* failing = nullptr;
    CComObject<FailingSink>::CreateInstance(&failing);
    CComObject<testing::CopierEventSink>* sink = nullptr;
    CComObject<testing::CopierEventSink>::CreateInstance(&sink);
    // These pointers take the first references to the three objects and keep them alive until the
    // test ends, also after Unadvise has dropped the connection point's.
    const CComPtr<IUnknown> held[] = {static_cast<IDispatch*>(plain), static_cast<IDispatch*>(failing),
                                      static_cast<IDispatch*>(sink)};
    DWORD cookies[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(point->Advise(held[i], &cookies[i]), S_OK) << i;

    const CComVariant args[] = {CComVariant(u"Scans"), CComVariant(0)};
    copier->FireCopierEvent(3, const_cast<VARIANT*>(static_cast<const VARIANT*>(args)), 2);
    EXPECT_EQ(plain->calls, 0) << "a sink without IDispatch is passed over";
    EXPECT_EQ(failing->events, std::vector<std::string>{"3 8:Scans 3:0"});
    EXPECT_EQ(sink->events, std::vector<std::string>{"3 8:Scans 3:0"}) << "the failure stops nothing";
    for (const DWORD cookie : cookies)
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// The hook runs before a value is stored and can refuse it. Values outside the range, such as 3
// and -1, and text that is no number get E_INVALIDARG without an error object. The value 2 gets
// the DNS error with one, whether it comes as number or text. Properties with other names pass
// unchecked, as "initial" with 99 shows.
TEST_F(Mirelto, PropertyHooksCheckAddressingValues) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(driver, "id=\"A1\" hostaddressingmode=\"0\"",
                                  "<properties><property name=\"hostaddressing\" type=\"STRING\">"
                                  "<value>1</value></property></properties>");
    ASSERT_TRUE(copier);
    const struct {
        const char16_t* name;
        CComVariant value;
        HRESULT answer;
        const char* reported;
    } rows[] = {{u"hostaddressing", CComVariant(3), E_INVALIDARG, ""},
                {u"hostaddressing", CComVariant(u"-1"), E_INVALIDARG, ""},
                {u"copieraddressing", CComVariant(u"x"), E_INVALIDARG, ""},
                {u"copieraddressing", CComVariant(1), S_OK, ""},
                {u"copieraddressing", CComVariant(2), TLB_QVR_E_INVALIDDNS, "0x82150614"},
                {u"hostaddressing", CComVariant(u"2"), TLB_QVR_E_INVALIDDNS, "0x82150614"},
                {u"hostaddressing", CComVariant(0), S_OK, ""},
                {u"initial", CComVariant(99), S_OK, ""}};
    for (const auto& row : rows) {
        // Error information belongs to the thread and would outlive a row. Clearing it makes sure
        // that an empty code means that this call reported nothing.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(copier->OnBeforePropertyChange(CComBSTR(row.name), row.value), row.answer)
            << CComBSTR(row.name).utf8();
        EXPECT_EQ(ReportedCode(), row.reported) << CComBSTR(row.name).utf8();
    }
    EXPECT_EQ(copier->OnAfterPropertyChange(CComBSTR(u"initial"), CComVariant(1)), S_OK);
    EXPECT_EQ(copier->OnAfterPropertyChange(CComBSTR(u"hostaddressing"), CComVariant(1)), S_OK);
    EXPECT_EQ(Text("//copier/@hostaddressingmode"), "0") << "already by address: nothing written";
}

// The last argument of ProcessWindowMessage chooses the message map. The four requests are known
// to map 1 alone, so a window that passes map 0 never has them handled.
TEST_F(Mirelto, OnlyMapOneHandlesTheRequestMessages) {
    CComPtr<IVarnoXBCopier> driver;
    ProbedMirelto* copier = Bound(driver);
    ASSERT_TRUE(copier);
    for (const UINT message : {1234u, 1235u, 1236u, 1237u}) {
        // Starts at -1, so that the 0 expected below must have been written by the calls.
        LRESULT result = -1;
        EXPECT_FALSE(copier->ProcessWindowMessage(nullptr, message, 0, 0, result, 0)) << message;
        EXPECT_TRUE(copier->ProcessWindowMessage(nullptr, message, 0, 0, result, 1)) << message;
        EXPECT_EQ(result, 0);
    }
    LRESULT result = 0;
    // The number just past the four requests is not handled, which marks the end of the range.
    EXPECT_FALSE(copier->ProcessWindowMessage(nullptr, 1238, 0, 0, result, 1));
}

// The user name is the only thing that changes the answer. "user" and "admin" are known but end in
// E_NOTIMPL, and other names, the empty and null ones included, are invalid. The comparison minds
// case: "User" is refused. Each answer also leaves its own error code to read.
TEST_F(Mirelto, LogonChecksNothingAndNeverSucceeds) {
    CComPtr<IVarnoXBCopier> driver;
    ASSERT_TRUE(Bound(driver));
    const std::pair<const char16_t*, std::pair<HRESULT, const char*>> rows[] = {
        {u"user", {E_NOTIMPL, "0x8215060b"}},
        {u"admin", {E_NOTIMPL, "0x8215060b"}},
        {u"", {E_INVALIDARG, "0x8215060a"}},
        {nullptr, {E_INVALIDARG, "0x8215060a"}},
        {u"User", {E_INVALIDARG, "0x8215060a"}}};
    for (const auto& [user, answer] : rows) {
        // The row with null passes a null string and the row before it an empty one; COM treats
        // both as empty text, and the driver must answer them alike.
        EXPECT_EQ(driver->Logon(user ? CComBSTR(user) : CComBSTR(), CComBSTR(u"secret")), answer.first);
        EXPECT_EQ(ReportedCode(), answer.second);
    }
    // Starts as true, so that false must come from the call.
    VARIANT_BOOL required = VARIANT_TRUE;
    EXPECT_EQ(driver->get_LogonRequired(CComBSTR(u"user"), &required), S_OK);
    EXPECT_EQ(required, VARIANT_FALSE);
    EXPECT_EQ(driver->get_LogonRequired(CComBSTR(u"user"), nullptr), E_POINTER);
}

TEST_F(Mirelto, TheWorkOfOtherPartsIsNotDoneHere) {
    CComPtr<IVarnoXBCopier> driver;
    ASSERT_TRUE(Bound(driver));
    LONG cookie = -1;
    EXPECT_EQ(
        driver->GetProfilesFromStorage(CComVariant(), qvrProfileType_Desktop, nullptr, VARIANT_TRUE, &cookie),
        E_NOTIMPL);
}

TEST_F(Mirelto, TheStylesheetsPicturesAreResourcesOfTheLibrary) {
    CComPtr<IVarnoXBCopier> driver;
    ASSERT_TRUE(Bound(driver, "id=\"A1\" name=\"Hall\""));
    CComBSTR sheet;
    EXPECT_EQ(driver->get_Stylesheet(VARIANT_FALSE, &sheet), E_INVALIDARG);
    EXPECT_EQ(driver->get_Stylesheet(VARIANT_TRUE, nullptr), E_POINTER);
    ASSERT_EQ(driver->get_Stylesheet(VARIANT_TRUE, &sheet), S_OK);
    const std::string library = "res://" + tessaly::os::currentModuleFileName() + "/";
    // Each picture is paired with the bytes its data must begin with. The check thus proves that
    // the address leads to real picture data and not merely that something was found.
    for (const auto& [picture, signature] : {std::pair{"DODUDAVER.ODA", std::string("\x89PNG", 4)},
                                             std::pair{"COPIER_IMAGE", std::string("\xFF\xD8\xFF", 3)}}) {
        EXPECT_NE(sheet.utf8().find("src=\"" + library + picture + "\""), std::string::npos) << picture;
        EXPECT_EQ(tessaly::os::loadResourceUrl(library + picture).substr(0, signature.size()), signature)
            << picture;
    }
}

// The flag is read from the existence of a named event, so it is tested with a second process that
// holds the name: free, held, and free again.
TEST_F(Mirelto, BusyOnlyWhileAnotherProcessHoldsTheMessageLock) {
    CComPtr<IVarnoXBCopier> driver;
    ASSERT_TRUE(Bound(driver));
    CComPtr<IBusy> busy;
    ASSERT_EQ(driver->QueryInterface(IID_IBusy, reinterpret_cast<void**>(&busy)), S_OK);
    LONG answer = -1;
    EXPECT_EQ(busy->IsBusy(&answer), S_OK);
    EXPECT_EQ(answer, 0);
    // If asking created the event, the question itself would make the copier look busy to others.
    EXPECT_FALSE(tessaly::os::NamedEvent::exists("XBSDK_MSGLOCK")) << "asking makes no event";
    {
        tessaly::testing::Subprocess holder({MIRELTO_LOCK_HOLDER, "XBSDK_MSGLOCK"});
        // The holder writes this line only after it has the event. Waiting for it avoids asking
        // too early and getting 0.
        ASSERT_EQ(holder.readLine(std::chrono::seconds(10)), "held");
        EXPECT_EQ(busy->IsBusy(&answer), S_OK);
        EXPECT_EQ(answer, 1);
        // The holder pauses in an endless loop and ends only by a signal. Waiting for its end
        // comes next, so that the event is gone before the flag is read again.
        holder.signal(SIGTERM);
        holder.finish(std::chrono::seconds(10));
    }
    EXPECT_EQ(busy->IsBusy(&answer), S_OK);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(busy->IsBusy(nullptr), E_POINTER);
}

} // namespace
} // namespace mirelto
