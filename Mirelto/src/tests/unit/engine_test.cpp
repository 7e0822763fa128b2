// The profile save and delete engine of CMirelto against simulated copiers over HTTPS: the checks, the round
// trip of ADD, UPDATE and DELETE profiles, the reply table, transport failures, deletes, named operations, a
// second operation while one runs, and Cancel.
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "com/apartment.h"
#include "com/comobject.h"
#include "com/runtime.h"
#include "copier_event_sink.h"
#include "driver_fixture.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "net/certificate_pins.h"
#include "os/data_protection.h"
#include "os/event.h"
#include "os/folders.h"
#include "os/message_queue.h"
#include "testsupport/copier_sim.h"
#include "xml/dom.h"

namespace mirelto {
namespace {

using tessaly::net::http::CertificatePins;
using tessaly::testing::xmlEscaped;
using testing::CopierXml;
using testing::PageText;
using testing::ReportedCode;

// Two-element initializers such as {"Scan+1", "UPDATE"} rely on the default type, so a profile is
// a desktop one unless the test says "CLIENT", and a CLIENT profile is left out of what is sent.
struct Profile {
    std::string name;
    std::string opcode;
    std::string type = "DESKTOP";
};

// Name is the one argument escaped here, because tests put characters such as apostrophes in it.
// Opcode and type go into the attributes as they are, so they must be plain words.
std::string ProfilesXml(const std::vector<Profile>& profiles) {
    std::string xml = "<profiles>";
    for (const Profile& p : profiles) {
        xml += "<profile name=\"" + xmlEscaped(p.name) + "\" opcode=\"" + p.opcode + "\" profiletype=\"" +
               p.type + "\"><properties>";
        // The same four properties go to every profile. The value "S" of initial is what
        // NamesArriveAsThePagesCharsetEncodesThem later finds in the posted field deskinitial.
        for (const auto& [name, value] : {std::pair{"initial", "S"}, std::pair{"directory", "scan"},
                                          std::pair{"host", "192.0.2.10"}, std::pair{"port", "4687"}})
            xml += std::string("<property name=\"") + name + "\" type=\"STRING\"><value>" +
                   QVR::EncodeStoredText(value) + "</value></property>";
        xml += "</properties></profile>";
    }
    return xml + "</profiles>";
}

class Engine : public testing::DriverFixture {
protected:
    // The base comes first because it initializes COM and makes the application object that Bind
    // passes as parent. The pins sit in a shared instance that outlives the test, so TearDown has
    // to take out what this loop puts in.
    void SetUp() override {
        DriverFixture::SetUp();
        sim = std::make_unique<tessaly::testing::CopierSimulator>(folder.path() / "sim",
                                                                  std::vector<std::string>{"utf8", "latin1"});
        for (const char* name : {"utf8", "latin1"}) {
            sim->page(name, std::string(MIRELTO_TEST_PAGES) + "/copier_" + name + ".xml");
            CertificatePins::instance().pin(sim->copier(name).address, sim->copier(name).fingerprint);
        }
    }
    // The order matters: the sink and the driver are COM objects and must be let go before the
    // base calls CoUninitialize, and the simulator goes last because the unpinning still asks it
    // for the addresses.
    void TearDown() override {
        events.Release();
        driver.Release();
        for (const char* name : {"utf8", "latin1"})
            CertificatePins::instance().unpin(sim->copier(name).address);
        DriverFixture::TearDown();
        sim.reset();
    }

    // The copier "utf8" (or another) reached by its ip (or as addressing says), with the profiles, logged on
    // as admin, in the document.
    void Stage(const std::vector<Profile>& profiles, const std::string& name = "utf8",
               const std::string& addressing = "1", const std::string& more = {}) {
        // The address is kept in the member because Bind finds the copier element by it and the
        // help link check builds its expected URL from it.
        ip = sim->copier(name).address;
        // The password is stored protected, as the driver expects to read it; the engine has to
        // recover "s3cret" from it before it can log on. Whatever comes in more is appended as
        // further attributes, for example dnsname.
        const std::string attributes =
            "id=\"A1\" user=\"admin\" password=\"" + tessaly::os::protectSecret("s3cret") + "\" " + more;
        const std::string children = "<properties><property name=\"copieraddressing\" type=\"INTEGER\">"
                                     "<value>" +
                                     addressing + "</value></property></properties>" + ProfilesXml(profiles);
        // A failed ASSERT inside Load returns from Load alone, so the wrapper is what stops the
        // caller too. The same goes for the other calls to Load, Stage and Install.
        ASSERT_NO_FATAL_FAILURE(
            Load(CopierXml(ip, PageText("copier_" + name + ".xml"), attributes, children)));
    }
    // The staged copier's driver D, its events seen by the sink.
    template <class D = CMirelto>
    void Install(const std::vector<Profile>& profiles, const std::string& name = "utf8",
                 const std::string& addressing = "1", const std::string& more = {}) {
        // Install may run several times in one test. It gives a new document, driver and sink, so
        // events start from nothing, while the simulator and its list of requests stay as they
        // were.
        ASSERT_NO_FATAL_FAILURE(Stage(profiles, name, addressing, more));
        ASSERT_EQ(Bind<D>(ip, driver), S_OK);
        CComObject<testing::CopierEventSink>::CreateInstance(&sink);
        // The sink member is a bare pointer used to read the recorded events; the reference held
        // by events is what keeps the object alive, so sink must not be used after events is
        // released.
        events = sink;
        ASSERT_EQ(testing::AdviseCopierEvents(driver, events), S_OK);
    }
    // The name stands in double quotes in the XPath, so names with an apostrophe such as O'Brien
    // work, but one with a double quote would break the expression. The result is "" both for a
    // missing attribute and for an empty one; Has tells whether the profile itself is there.
    std::string Of(const std::string& profile, const std::string& what) const {
        return Text("//copier/profiles/profile[@name=\"" + profile + "\"]/" + what);
    }
    bool Has(const std::string& profile) const {
        return Node("//copier/profiles/profile[@name=\"" + profile + "\"]");
    }
    // The simulator's list covers its whole life, not one save. A test that runs two passes
    // against one simulator therefore notes the count beforehand and looks at what came after it.
    std::vector<tessaly::testing::CopierSimulator::Request> Posts() const {
        std::vector<tessaly::testing::CopierSimulator::Request> posts;
        for (auto& request : sim->requests())
            if (request.method == "POST")
                posts.push_back(request);
        return posts;
    }
    // The answer "(none)" keeps a field that was not sent apart from one sent empty.
    static std::string Field(const tessaly::testing::CopierSimulator::Request& request,
                             const std::string& name) {
        for (const auto& [field, value] : request.fields)
            if (field == name)
                return value;
        return "(none)";
    }
    // The count is the total recorded under that id so far, not the number still to come: after
    // WaitForEvent("6") a wait for the next one asks for 2.
    bool WaitForEvent(const std::string& id, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return sink->WaitFor(id, count, timeout);
    }
    std::size_t Count(const std::string& id) const { return sink->Count(id); }
    // The empty variant is the storage argument the driver accepts; a filled one is refused with
    // E_INVALIDARG. A null name means all pending profiles. Delete below follows the same pattern.
    HRESULT Save(bool async, LONG* cookie, BSTR name = nullptr) {
        return driver->SaveProfilesToStorage(CComVariant(), name, async ? VARIANT_TRUE : VARIANT_FALSE,
                                             cookie);
    }
    HRESULT Delete(bool async, LONG* cookie, BSTR name = nullptr) {
        return driver->DeleteProfilesFromMFP(CComVariant(), name, async ? VARIANT_TRUE : VARIANT_FALSE,
                                             cookie);
    }

    tessaly::os::PrivateTempFolder folder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
    std::string ip;
    CComPtr<IVarnoXBCopier> driver;
    // Holds no reference of its own; see events.
    CComObject<testing::CopierEventSink>* sink = nullptr;
    CComPtr<IDispatch> events;
};

// The profiles are staged as UPDATE, DELETE, ADD, ADD but must leave as ADD, ADD, UPDATE, DELETE:
// the engine groups by opcode and keeps document order within a group. Both passes expect the same
// posts and document, and differ in the cookie and in when the work is finished.
TEST_F(Engine, ASaveSendsEachPendingDesktopProfileAndWritesItsOutcome) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        ASSERT_NO_FATAL_FAILURE(Install({{"Scan+1", "UPDATE"},
                                         {"O'Brien", "DELETE"},
                                         {"50% off", "ADD"},
                                         {"Club", "ADD", "CLIENT"},
                                         {"Kept", "NOOP"},
                                         {"Café tête", "ADD"}}));
        // In the second pass the simulator still lists the four posts of the first, so before is 4
        // then and the pass looks at entries 4 to 7.
        const std::size_t before = Posts().size();
        LONG cookie = -1;
        ASSERT_EQ(Save(async, &cookie), S_OK);
        if (async) {
            EXPECT_GT(cookie, 0);
            // Event 10 closes the run, so once it is seen the posts and the document can be
            // checked without a race.
            ASSERT_TRUE(WaitForEvent("10"));
        } else {
            EXPECT_EQ(cookie, 0);
        }
        const auto all = Posts();
        ASSERT_EQ(all.size() - before, 4u);
        const std::vector<tessaly::testing::CopierSimulator::Request> posts(all.begin() + before, all.end());
        const std::pair<const char*, const char*> sent[] = {
            {"ADD", "50% off"}, {"ADD", "Café tête"}, {"UPDATE", "Scan+1"}, {"DELETE", "O'Brien"}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(posts[i].operation, sent[i].first) << i;
            EXPECT_EQ(posts[i].profile, sent[i].second) << i;
            EXPECT_EQ(posts[i].scheme, "https");
        }
        // The headers are filtered by name, leaving out those the test does not care about, but
        // the comparison of the vectors still fixes the order and the values of these four.
        std::vector<std::pair<std::string, std::string>> own;
        for (const auto& header : posts[0].headers)
            if (header.first == "Cache-Control" || header.first == "Connection" ||
                header.first == "charset" || header.first == "Content-Type")
                own.push_back(header);
        EXPECT_EQ(own, (std::vector<std::pair<std::string, std::string>>{
                           {"Cache-Control", "no-cache"},
                           {"Connection", "Keep-Alive"},
                           {"charset", "UTF-8"},
                           {"Content-Type", "application/x-www-form-urlencoded"}}));
        EXPECT_EQ(posts[0].raw.find("s3cret"), std::string::npos) << "the password goes only as credentials";

        for (const char* name : {"Scan+1", "50% off", "Café tête"}) {
            EXPECT_EQ(Of(name, "@opcode"), "NOOP") << name;
            EXPECT_EQ(Of(name, "@save_err_nb"), "") << name;
        }
        // A DELETE that succeeds takes the whole profile element out of the document, whereas ADD
        // and UPDATE leave it with opcode NOOP.
        EXPECT_FALSE(Has("O'Brien"));
        EXPECT_EQ(Of("Club", "@opcode"), "ADD") << "not a desktop profile, not sent";
        // A synchronous run reports cookie 0 in its events, so one expected list serves both
        // passes.
        const std::string c = std::to_string(cookie);
        // An entry is the event id followed by type:value pairs, 8 being a string and 3 a long.
        // Event 7 comes before a profile is sent, with its position, the total and the cookie:
        // "3:2 3:4" is the second of four. Event 6 follows its success; its number runs 1, 1, 2, 3
        // over the four profiles while that of event 7 runs 1, 2, 3, 4.
        EXPECT_EQ(sink->events,
                  (std::vector<std::string>{
                      "7 8:50% off 3:1 3:4 3:" + c, "6 8:50% off 3:1 3:" + c, "7 8:Café tête 3:2 3:4 3:" + c,
                      "6 8:Café tête 3:1 3:" + c, "7 8:Scan+1 3:3 3:4 3:" + c, "6 8:Scan+1 3:2 3:" + c,
                      "7 8:O'Brien 3:4 3:4 3:" + c, "6 8:O'Brien 3:3 3:" + c, "10 3:" + c}));
        // The sent profiles are NOOP or gone by now, and the pending Club does not count, so the
        // same call finds no work.
        EXPECT_EQ(Save(async, &cookie), S_FALSE) << "nothing left to send";
    }
}

// The name mixes what form encoding must escape with what depends on the charset: a bare + would
// be read as a space, a bare % as the start of an escape, and é is two bytes in UTF-8 but one in
// Latin-1.
TEST_F(Engine, NamesArriveAsThePagesCharsetEncodesThem) {
    for (const char* page : {"utf8", "latin1"}) {
        SCOPED_TRACE(page);
        ASSERT_NO_FATAL_FAILURE(Install({{"a+b %c 'd' é", "ADD"}}, page));
        LONG cookie = -1;
        ASSERT_EQ(Save(false, &cookie), S_OK);
        const auto posts = Posts();
        ASSERT_FALSE(posts.empty());
        // back() is taken because the post of the first page is still in the list during the
        // second pass.
        EXPECT_EQ(posts.back().copier, page);
        EXPECT_EQ(posts.back().profile, "a+b %c 'd' é");
        EXPECT_EQ(Field(posts.back(), "deskinitial"), "S");
    }
}

// The refusals fall into groups: bad arguments give E_INVALIDARG or E_POINTER, having nothing to
// do gives S_FALSE, and a copier element that has left the document gives TLB_QVR_E_INVALIDOBJ.
TEST_F(Engine, TheChecksAnswerBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(Install({{"A", "NOOP"}, {"B", "ADD"}}));
    LONG cookie = -1;
    const CComVariant text(u"storage"), number(3);
    EXPECT_EQ(driver->SaveProfilesToStorage(text, nullptr, VARIANT_FALSE, &cookie), E_INVALIDARG);
    EXPECT_EQ(driver->DeleteProfilesFromMFP(number, nullptr, VARIANT_FALSE, &cookie), E_INVALIDARG);
    // An asynchronous run is known to its caller by the cookie alone, so the pointer is required
    // there; the synchronous call further down passes null and succeeds.
    EXPECT_EQ(Save(true, nullptr), E_POINTER);
    EXPECT_EQ(Delete(true, nullptr), E_POINTER);
    // Naming a profile makes the lack of work an argument error, while an unnamed save with
    // nothing pending answers S_FALSE.
    EXPECT_EQ(Save(false, &cookie, CComBSTR(u"A")), E_INVALIDARG) << "nothing pending for A";
    // The variable started at -1, so the zero shows that a refused call clears the caller's
    // cookie.
    EXPECT_EQ(cookie, 0);
    EXPECT_EQ(Save(false, &cookie, CComBSTR(u"Z")), E_INVALIDARG) << "no such profile";
    // B is still marked ADD, so there is nothing to take off the copier. Unlike the unknown name Z
    // for a save, this counts as no work and not as an error.
    EXPECT_EQ(Delete(false, &cookie, CComBSTR(u"B")), S_FALSE) << "B is not on the copier";
    EXPECT_EQ(driver->Cancel(0), E_INVALIDARG) << "nothing running";
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(sink->events.empty());

    ASSERT_NO_FATAL_FAILURE(Install({{"A", "NOOP"}, {"C", "NOOP"}}));
    EXPECT_EQ(Save(false, &cookie), S_FALSE);
    ASSERT_NO_FATAL_FAILURE(Install({{"A", "ADD"}, {"Club", "UPDATE", "CLIENT"}}));
    EXPECT_EQ(Delete(false, &cookie), S_FALSE) << "only ADD profiles";
    EXPECT_EQ(Save(false, nullptr, CComBSTR(u"A")), S_OK) << "a synchronous save needs no cookie";
    EXPECT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Save(false, &cookie), S_FALSE) << "a pending client profile is no work here";

    CComPtr<IXMLDOMNode> copier, parent, removed;
    ASSERT_EQ(document->selectSingleNode(CComBSTR(u"//copier"), &copier), S_OK);
    copier->get_parentNode(&parent);
    // The driver still exists but its element is detached from the document, and both operations
    // must notice that before looking for profiles.
    parent->removeChild(copier, &removed);
    EXPECT_EQ(Save(false, &cookie), TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(Delete(false, &cookie), TLB_QVR_E_INVALIDOBJ);
}

// The three names are close to each other on purpose: OK differs by the apostrophe and O'K2 by its
// ending, so a lookup that loses the quote or matches a prefix would touch the wrong profile.
TEST_F(Engine, ANamedSaveSendsOnlyThatProfile) {
    ASSERT_NO_FATAL_FAILURE(Install({{"O'K", "ADD"}, {"OK", "ADD"}, {"O'K2", "UPDATE"}}));
    LONG cookie = -1;
    ASSERT_EQ(Save(false, &cookie, CComBSTR(u"O'K")), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].profile, "O'K");
    EXPECT_EQ(Of("O'K", "@opcode"), "NOOP");
    EXPECT_EQ(Of("OK", "@opcode"), "ADD");
    EXPECT_EQ(Of("O'K2", "@opcode"), "UPDATE");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"7 8:O'K 3:1 3:1 3:0", "6 8:O'K 3:1 3:0", "10 3:0"}));

    // So does a named delete.
    ASSERT_EQ(Delete(false, &cookie, CComBSTR(u"O'K2")), S_OK);
    // The list still starts with the post of the save, so the delete is entry 1.
    const auto deleted = Posts();
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[1].operation, "DELETE");
    EXPECT_EQ(deleted[1].profile, "O'K2");
    // Once deleted from the copier, a changed profile has to be added as new, so its UPDATE
    // becomes ADD.
    EXPECT_EQ(Of("O'K2", "@opcode"), "ADD");
    EXPECT_EQ(Of("O'K", "@opcode"), "NOOP");
}

// The posts go out by opcode: first the profile marked DELETE, then the NOOP one, then the UPDATE
// one. New is still to be added and thus not on the copier, so four profiles give three posts.
TEST_F(Engine, ADeleteRemovesThisPcsProfilesAndMarksThemForAddingAgain) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        ASSERT_NO_FATAL_FAILURE(
            Install({{"Kept", "NOOP"}, {"Changed", "UPDATE"}, {"Gone", "DELETE"}, {"New", "ADD"}}));
        const std::size_t before = Posts().size();
        LONG cookie = -1;
        ASSERT_EQ(Delete(async, &cookie), S_OK);
        if (async) {
            ASSERT_TRUE(WaitForEvent("10"));
        }
        const auto all = Posts();
        ASSERT_EQ(all.size() - before, 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(all[before + i].operation, "DELETE");
        EXPECT_EQ(all[before].profile, "Gone");
        EXPECT_EQ(all[before + 1].profile, "Kept");
        EXPECT_EQ(all[before + 2].profile, "Changed");
        // Gone was meant to disappear and leaves the document. The other two are kept with opcode
        // ADD, so that a later save puts them back on the copier.
        EXPECT_FALSE(Has("Gone"));
        EXPECT_EQ(Of("Kept", "@opcode"), "ADD");
        EXPECT_EQ(Of("Changed", "@opcode"), "ADD");
        EXPECT_EQ(Of("New", "@opcode"), "ADD");
        EXPECT_EQ(Count("6"), 3u);
        EXPECT_EQ(Count("10"), 1u);
        EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
    }
}

// A sink that keeps the error objects of OnSaveProfilesToStorageError.
class ErrorSink : public testing::CopierEventSink {
public:
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* info, UINT* argument) override {
        // Automation passes arguments in reverse, so rgvarg[0] is the last one of the event, here
        // the error object. The type and null checks come before the pointer is used.
        if (id == 9 && params && params->cArgs == 2 && params->rgvarg[0].vt == VT_DISPATCH &&
            params->rgvarg[0].pdispVal) {
            CComPtr<IVarnoXBError> error;
            params->rgvarg[0].pdispVal->QueryInterface(IID_IVarnoXBError, reinterpret_cast<void**>(&error));
            errors.push_back(error);
        }
        // The call still goes on to the base class, which handles the event as it would without
        // this override.
        return EventSink::Invoke(id, riid, lcid, flags, params, result, info, argument);
    }
    std::vector<CComPtr<IVarnoXBError>> errors;
};

TEST_F(Engine, EachReplyIsWrittenAsItsTableSays) {
    // In a row, replies is the script for the simulator, registered names the profiles the copier
    // already has, and kept says whether the element survives. A null help means that no error is
    // expected, "" an error without a help file, and other text the ending of the help link.
    const struct {
        const char* name;
        Profile profile;
        const char* replies;
        std::vector<std::string> registered;
        bool async;
        bool kept;
        const char* opcode;
        const char* code;
        const char* help;
    } rows[] = {
        {"accepted", {"P", "ADD"}, "[]", {}, false, true, "NOOP", "", nullptr},
        {"setting status 12",
         {"P", "ADD"},
         R"([{"path": "/qvr.html", "method": "POST", "headers": [["Extend-varno-setting-status", "12"]]}])",
         {},
         true,
         true,
         "ADD",
         "12",
         "#12"},
        {"900 on DELETE", {"P", "DELETE"}, "[]", {}, false, false, "", "", nullptr},
        {"900 on UPDATE", {"P", "UPDATE"}, "[]", {}, false, true, "ADD", "900", ""},
        {"949 on ADD", {"P", "ADD"}, "[]", {"P"}, false, true, "ADD", "949", ""},
        {"500 over https",
         {"P", "ADD"},
         R"([{"scheme": "https", "status": 500, "times": "always"}])",
         {},
         false,
         true,
         "ADD",
         "500",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one simulator, so each sets both the script and the registered profiles
        // before its driver is made; "[]" stands for no scripted replies.
        sim->script("utf8", row.replies);
        sim->profiles("utf8", row.registered, true);
        ASSERT_NO_FATAL_FAILURE(Install({row.profile}));
        // The error sink is advised beside the one from Install, so errors can be examined here
        // while sink still counts events 6 and 10. The reference in held keeps it alive for the
        // reads after the save.
        CComObject<ErrorSink>* errors = nullptr;
        CComObject<ErrorSink>::CreateInstance(&errors);
        CComPtr<IDispatch> held(errors);
        CComPtr<IConnectionPointContainer> container;
        driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        CComPtr<IConnectionPoint> point;
        container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point);
        DWORD advised = 0;
        ASSERT_EQ(point->Advise(held, &advised), S_OK);
        LONG cookie = -1;
        ASSERT_EQ(Save(row.async, &cookie), S_OK);
        if (row.async) {
            ASSERT_TRUE(WaitForEvent("10"));
        }
        EXPECT_EQ(Has("P"), row.kept);
        // For "900 on DELETE" the element is gone, so there is no opcode or error number to read;
        // the same 900 on UPDATE keeps the profile and turns it into ADD.
        if (row.kept) {
            EXPECT_EQ(Of("P", "@opcode"), row.opcode);
            EXPECT_EQ(Of("P", "@save_err_nb"), row.code);
        }
        if (row.help == nullptr) {
            EXPECT_TRUE(errors->errors.empty());
            EXPECT_EQ(Count("6"), 1u);
        } else {
            ASSERT_EQ(errors->errors.size(), 1u);
            LONG code = 0;
            CComBSTR description, help, source;
            errors->errors[0]->get_ErrorCode(&code);
            errors->errors[0]->get_Description(&description);
            errors->errors[0]->get_HelpFile(&help);
            errors->errors[0]->get_Source(&source);
            // The same failure is told twice, in the error object and in the attributes of the
            // profile, and both must agree in number and text.
            EXPECT_EQ(std::to_string(code), row.code);
            EXPECT_EQ(description.utf8(), Of("P", "@save_err_txt"));
            EXPECT_FALSE(description.utf8().empty());
            EXPECT_EQ(source.utf8(), testing::kMireltoGuid);
            if (*row.help)
                EXPECT_EQ(help.utf8(), "http://" + ip + "/" + Text("//copier/@helppage") + row.help);
            else
                EXPECT_EQ(help.utf8(), "");
        }
        EXPECT_EQ(Count("10"), 1u);
        // The loop covers requests of all methods and of the earlier rows too. The row that
        // answers 500 over https matters most here, since a retry over plain http would show up as
        // a request of that scheme.
        for (const auto& request : sim->requests())
            EXPECT_EQ(request.scheme, "https") << "a post with the copier's password never goes over http";
    }
}

TEST_F(Engine, AConnectionClosedOnTheSecondProfileReportsEveryRemainingOne) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        // A new simulator for each pass starts with an empty request list, so the totals below can
        // be compared directly. It gets a folder of its own, and its certificate has to be pinned
        // again.
        sim.reset();
        sim = std::make_unique<tessaly::testing::CopierSimulator>(folder.path() / (async ? "sim2" : "sim1"),
                                                                  std::vector<std::string>{"utf8", "latin1"});
        sim->page("utf8", std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
        CertificatePins::instance().pin(sim->copier("utf8").address, sim->copier("utf8").fingerprint);
        // The first post is accepted with status 0 and the second has its connection dropped,
        // once. Nothing is scripted for a third, which is why Three succeeds in the synchronous
        // pass.
        sim->script("utf8", R"([{"path": "/qvr.html", "method": "POST", "times": 1,
                                 "headers": [["Extend-varno-setting-status", "0"]]},
                                {"path": "/qvr.html", "method": "POST", "times": 1, "drop": true}])");
        ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}, {"Three", "ADD"}}));
        LONG cookie = -1;
        ASSERT_EQ(Save(async, &cookie), S_OK);
        if (async) {
            ASSERT_TRUE(WaitForEvent("10"));
        }
        // Serving the apartment a little longer gives a late post or event the chance to appear
        // and fail the counts below.
        tessaly::com::waitServingApartment(700);
        // The synchronous sender goes on with the next profile; the asynchronous one stops and reports the
        // rest with the failure.
        const auto posts = Posts();
        // Synchronous: One accepted, Two dropped, Three accepted, which makes three posts.
        // Asynchronous: the run stops at Two, so Three is never posted and takes over the error
        // number of Two.
        ASSERT_EQ(posts.size(), async ? 2u : 3u);
        EXPECT_EQ(posts[1].answer, "drop");
        EXPECT_EQ(Of("One", "@opcode"), "NOOP");
        EXPECT_EQ(Of("Two", "@opcode"), "ADD");
        EXPECT_NE(Of("Two", "@save_err_nb"), "");
        EXPECT_EQ(Of("Three", "@opcode"), async ? "ADD" : "NOOP");
        EXPECT_EQ(Of("Three", "@save_err_nb"), async ? Of("Two", "@save_err_nb") : "");
        // Event 7 comes for all three profiles even when the last is not posted, and each then
        // gets either a 6 or a 9: 2 and 1 in the synchronous pass, 1 and 2 in the asynchronous
        // one.
        EXPECT_EQ(Count("7"), 3u);
        EXPECT_EQ(Count("6"), async ? 1u : 2u);
        EXPECT_EQ(Count("9"), async ? 2u : 1u);
        EXPECT_EQ(Count("10"), 1u);
        EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
    }
}

TEST_F(Engine, ASecondOperationWhileOneRunsIsRefused) {
    // The reply to the first post is held back for a second, so the run is still busy when the
    // next two calls are made.
    sim->script("utf8", R"([{"path": "/qvr.html", "method": "POST", "times": 1, "delay": 1.0,
                             "headers": [["Extend-varno-setting-status", "0"]]}])");
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}}));
    LONG cookie = -1, second = -1;
    ASSERT_EQ(Save(true, &cookie), S_OK);
    // Clears error information left on this thread, so that the code read below can come from the
    // refused save alone.
    SetErrorInfo(0, nullptr);
    // S_FALSE is also the answer when there is nothing to send; the error information is what
    // tells a busy driver from an idle one. A synchronous delete is refused just as an
    // asynchronous save is.
    EXPECT_EQ(Save(true, &second), S_FALSE);
    EXPECT_EQ(ReportedCode(), "0x82150600");
    EXPECT_EQ(Delete(false, &second), S_FALSE);
    ASSERT_TRUE(WaitForEvent("10"));
    // The refused calls must not disturb the first run, which still finishes both profiles and
    // ends with its own cookie.
    EXPECT_EQ(Count("6"), 2u);
    EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
    EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "finished";
}

TEST_F(Engine, CancelEndsTheRunAfterTheFirstReply) {
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}, {"Three", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Save(true, &cookie), S_OK);
    ASSERT_TRUE(WaitForEvent("6"));
    // Cancel answers S_OK because a run is active, even though the cookie is not its own; with no
    // run active it would be E_INVALIDARG.
    EXPECT_EQ(driver->Cancel(cookie + 1), S_OK) << "another cookie leaves the run alone";
    ASSERT_TRUE(WaitForEvent("6", 2)) << "the run goes on";
    EXPECT_EQ(driver->Cancel(cookie), S_OK);
    // Nothing serves the apartment between Cancel and this line, so the number is the state at the
    // moment of cancelling. The serving wait below would deliver anything still queued.
    const std::size_t seen = sink->events.size();
    EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "nothing runs any more";
    tessaly::com::waitServingApartment(1500);
    EXPECT_EQ(sink->events.size(), seen) << "no events after Cancel";
    EXPECT_EQ(Count("10"), 0u);
    EXPECT_EQ(Of("Two", "@opcode"), "NOOP");
    // The post for Three may already have left when Cancel comes, hence up to three posts below,
    // but its outcome is no longer written to the document.
    EXPECT_EQ(Of("Three", "@opcode"), "ADD") << "not reached, kept for the next save";
    EXPECT_LE(Posts().size(), 3u);
}

TEST_F(Engine, AnAddressFromDnsIsTakenOnlyWhereTheCopierValidates) {
    // localhost resolves to 127.0.0.1, where no validator confirms the copier: the run uses ip.
    ASSERT_NO_FATAL_FAILURE(Install({{"P", "ADD"}}, "utf8", "2", "dnsname=\"localhost\""));
    LONG cookie = -1;
    ASSERT_EQ(Save(false, &cookie), S_OK);
    EXPECT_EQ(Text("//copier/@ip"), ip);
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Posts()[0].copier, "utf8");
    EXPECT_EQ(Of("P", "@opcode"), "NOOP");

    // An addressing value of 7 yields no address. The save itself still returns S_OK, and the
    // failure is found on the profile: it stays ADD and gets an error number. The one post counted
    // is that of P.
    ASSERT_NO_FATAL_FAILURE(Install({{"Q", "ADD"}}, "utf8", "7"));
    ASSERT_EQ(Save(false, &cookie), S_OK);
    EXPECT_EQ(Posts().size(), 1u) << "no address for another choice";
    EXPECT_EQ(Of("Q", "@opcode"), "ADD");
    EXPECT_NE(Of("Q", "@save_err_nb"), "");
}

// The logon is not sent ahead: the first post is answered 401 and the second, carrying the stored
// user and password, gets 200. The two posts make one save of one profile.
TEST_F(Engine, TheCopiersLogonAnswersItsChallenge) {
    sim->script("utf8", R"([{"path": "/qvr.html", "method": "POST", "times": "always",
                             "auth": {"scheme": "Basic", "user": "admin", "password": "s3cret"},
                             "headers": [["Extend-varno-setting-status", "0"]]}])");
    ASSERT_NO_FATAL_FAILURE(Install({{"P", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Save(false, &cookie), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].answer, "401");
    EXPECT_EQ(posts[1].user, "admin");
    EXPECT_EQ(posts[1].answer, "200");
    EXPECT_EQ(Of("P", "@opcode"), "NOOP");
}

TEST_F(Engine, AFailureWhilePreparingEndsTheRunWithItsCompletion) {
    // A stored password that does not unprotect: nothing is sent, the run still ends once.
    ASSERT_NO_FATAL_FAILURE(Install({{"P", "ADD"}}));
    // Changed after the driver is bound, so the failure arises when the save reads the password
    // and not during Install.
    QVR::SetNodeAttribute(Node("//copier"), "password", "tessaly-protected:1:AAAA");
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        // Both passes use the same driver and sink, so the events of the first have to be cleared
        // before the second can expect exactly one.
        sink->events.clear();
        SetErrorInfo(0, nullptr);
        LONG cookie = -1;
        // Even the asynchronous call returns the failure directly and with cookie 0, since no run
        // was left going. The completion event is fired all the same, also with 0.
        EXPECT_EQ(Save(async, &cookie), E_FAIL);
        EXPECT_EQ(cookie, 0);
        EXPECT_EQ(ReportedCode(), "0x80004005");
        EXPECT_EQ(sink->events, std::vector<std::string>{"10 3:0"});
        EXPECT_EQ(driver->Cancel(0), E_INVALIDARG) << "nothing runs";
    }
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(Of("P", "@opcode"), "ADD");
}

// Notes the thread its release runs on.
class ThreadNotedMirelto : public CMirelto {
public:
    void OnRelease() override {
        releasedOn = std::this_thread::get_id();
        CMirelto::OnRelease();
    }
    // Static because the object is gone when a test reads it, and atomic because the writer may be
    // another thread. A default id means that no release has happened yet, so a test resets it
    // before it starts.
    static inline std::atomic<std::thread::id> releasedOn;
};

// The casts are unchecked: the pointer must be the CMirelto object itself, in this apartment, and
// not a proxy. The step through CCopierImpl picks the base that implements the interface.
CMirelto* Driver(IVarnoXBCopier* driver) {
    return static_cast<CMirelto*>(static_cast<QVR::CCopierImpl<CMirelto>*>(driver));
}

// Keeps this thread's queue running while it waits, so that queued starts, completions and calls
// from other apartments get through; it gives up after 30 seconds.
bool ServeUntil(const std::function<bool()>& done) {
    return tessaly::os::MessageQueue::current().serveUntil(done, tessaly::os::Timeout(30000));
}

TEST_F(Engine, ADriverReleasedWithCompletionsStillQueuedLeavesNothingRecordedForItsWindow) {
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}, {"Three", "ADD"}}));
    // Taken now because the driver is gone when the handle is needed for the last check.
    const HWND window = Driver(driver)->MessageWindow();
    const std::size_t before = sim->requests().size();
    LONG cookie = 0;
    ASSERT_EQ(Save(true, &cookie), S_OK);
    // The start runs here; from then on the sender's worker posts each profile's completion to the window
    // before it posts the next profile, and nothing serves the window any more.
    ASSERT_TRUE(ServeUntil([&] { return sim->requests().size() > before; }));
    // Unlike ServeUntil, this wait does not serve the queue, so the completions the worker posts
    // pile up there. Using ServeUntil here would deliver them and leave nothing to test.
    ASSERT_TRUE(sim->waitForRequests(before + 3, std::chrono::seconds(30)));
    events.Release();
    driver.Release();
    // The call reports how many records it still found for the window; zero shows that the
    // driver's release had removed them.
    EXPECT_EQ(QVR::ForgetPostedMessages(window), 0u) << "the release forgets what its window dropped";
}

// The driver lives in this single-threaded apartment; its last reference is a proxy's of the
// multi-threaded apartment, released there with the save's start still queued here.
TEST_F(Engine, TheLastReleaseFromAnotherApartmentRunsOnTheDriversThread) {
    ASSERT_NO_FATAL_FAILURE(Install<ThreadNotedMirelto>({{"One", "ADD"}}));
    ThreadNotedMirelto::releasedOn = std::thread::id();
    const HWND window = Driver(driver)->MessageWindow();
    LONG cookie = 0;
    ASSERT_EQ(Save(true, &cookie), S_OK);
    IStream* stream = nullptr;
    // The stream holds a reference to the driver, so the two releases that follow do not end it
    // and the proxy made in the worker becomes the last holder.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IVarnoXBCopier, driver, &stream), S_OK);
    events.Release();
    driver.Release();
    std::thread worker([stream] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<IVarnoXBCopier> proxy;
            EXPECT_EQ(
                CoGetInterfaceAndReleaseStream(stream, IID_IVarnoXBCopier, reinterpret_cast<void**>(&proxy)),
                S_OK);
            CComBSTR address;
            EXPECT_EQ(proxy->get_ip(&address), S_OK);
        }
        CoUninitialize();
    });
    // This thread has to serve its queue here, because get_ip and the final release both come over
    // from the worker to be run on it. Joining the worker first would leave the two waiting for
    // each other.
    const bool released =
        ServeUntil([] { return ThreadNotedMirelto::releasedOn.load() != std::thread::id{}; });
    // Joined before the ASSERT, since leaving the function with a joinable std::thread would
    // terminate the process.
    worker.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(ThreadNotedMirelto::releasedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(QVR::ForgetPostedMessages(window), 0u);
}

// The driver's apartment ends on its own thread while a proxy of this apartment lets go of it: between the
// apartment's refusal of new work and the release of what it still holds, that release still runs on the
// driver's thread.
TEST_F(Engine, AReleaseWhileTheDriversApartmentEndsRunsOnItsThread) {
    using tessaly::os::Event;
    // Stage and not Install, because the driver has to be created on the owner thread to belong to
    // that apartment.
    ASSERT_NO_FATAL_FAILURE(Stage({{"One", "ADD"}}));
    ThreadNotedMirelto::releasedOn = std::thread::id();
    IStream* parentStream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IVarnoCasperon, application, &parentStream), S_OK);
    // The hand-over runs bound, taken, ending, proceed, ended: the driver is made, the proxy is
    // taken here, the apartment starts to end, the proxy is gone, the apartment has ended.
    Event bound, taken, ending, ended;
    Event proceed(Event::Reset::Manual);
    IStream* driverStream = nullptr;
    std::thread::id ownerThread;
    std::thread owner([&] {
        ownerThread = std::this_thread::get_id();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            CComPtr<IVarnoCasperon> parent;
            EXPECT_EQ(CoGetInterfaceAndReleaseStream(parentStream, IID_IVarnoCasperon,
                                                     reinterpret_cast<void**>(&parent)),
                      S_OK);
            CComPtr<IVarnoXBCopier> made;
            // The parent is the proxy unmarshalled on this thread, not the fixture's application,
            // which belongs to the other apartment. The document is a free-threaded one and can be
            // used from here.
            EXPECT_EQ(Bind<ThreadNotedMirelto>(ip, made, parent), S_OK);
            if (made) {
                EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IVarnoXBCopier, made, &driverStream),
                          S_OK);
            }
            // Runs as the apartment ends, once it takes no more work, and holds the end there.
            struct Hold {
                Event& ending;
                Event& proceed;
            };
            // An idle source runs when the apartment's context is next iterated. The owner waits
            // for taken without serving, so that does not happen before CoUninitialize.
            GSource* held = g_idle_source_new();
            g_source_set_callback(
                held,
                [](gpointer data) -> gboolean {
                    auto* hold = static_cast<Hold*>(data);
                    hold->ending.set();
                    hold->proceed.wait(tessaly::os::Timeout(30000));
                    return G_SOURCE_REMOVE;
                },
                new Hold{ending, proceed}, [](gpointer data) { delete static_cast<Hold*>(data); });
            g_source_attach(held, tessaly::com::currentApartment()->context());
            // Attaching gave the context its own reference, so this drops the creator's and leaves
            // the source to the context.
            g_source_unref(held);
            bound.set();
            taken.wait(tessaly::os::Timeout(30000));
        }
        CoUninitialize();
        ended.set();
    });
    tessaly::os::MessageQueue& queue = tessaly::os::MessageQueue::current();
    const tessaly::os::Timeout timeout(30000);
    EXPECT_EQ(queue.waitServing(bound, timeout), tessaly::os::WaitResult::Signaled);
    if (driverStream) {
        CComPtr<IVarnoXBCopier> proxy;
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(driverStream, IID_IVarnoXBCopier,
                                                 reinterpret_cast<void**>(&proxy)),
                  S_OK);
        taken.set();
        // The proxy is released at the end of this block, after ending is set and before proceed
        // is, which places the release right inside the held end of the apartment.
        EXPECT_EQ(queue.waitServing(ending, timeout), tessaly::os::WaitResult::Signaled);
    }
    // Set again for the path without a stream, where the owner would otherwise sit out its 30
    // seconds.
    taken.set();
    proceed.set();
    EXPECT_EQ(queue.waitServing(ended, timeout), tessaly::os::WaitResult::Signaled);
    owner.join();
    // Both ids are read after the join, so the owner thread's plain variable needs no lock.
    EXPECT_EQ(ThreadNotedMirelto::releasedOn.load(), ownerThread);
}

} // namespace
} // namespace mirelto
