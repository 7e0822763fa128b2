// The driver's save and delete against the simulator's web-service copier: the forms of its httpProfile
// answer posted to the HTTPS port it reports, their fields, the outcome of each reply, and a copier whose
// device information cannot be had.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "com/runtime.h"
#include "copier_event_sink.h"
#include "framework/stored_text.h"
#include "messaging/mfp_msg.h"
#include "net/http_errors.h"
#include "os/data_protection.h"
#include "os/locale_environment.h"
#include "web_service_copier.h"

namespace ondrisk {
namespace {

using namespace testing;

// The opcode is the text the driver acts on: ADD, UPDATE and DELETE are pending changes, NOOP
// marks a profile the copier already holds unchanged.
struct Profile {
    std::string name;
    std::string opcode;
};

// Builds the profiles element that Bound puts into the copier's XML. Names are escaped, so a test
// may use & or quotes in them; opcodes are inserted as they are.
std::string ProfilesXml(const std::vector<Profile>& profiles) {
    std::string xml = "<profiles>";
    for (const Profile& p : profiles) {
        xml += "<profile name=\"" + tessaly::testing::xmlEscaped(p.name) + "\" opcode=\"" + p.opcode +
               "\" profiletype=\"DESKTOP\"><properties>";
        // Each profile gets the same four properties, with their values in the stored encoding.
        // The "S" of "initial" is what a posted form later shows in its field "srt".
        for (const auto& [name, value] : {std::pair{"initial", "S"}, std::pair{"directory", "scan"},
                                          std::pair{"host", "192.0.2.10"}, std::pair{"port", "4687"}})
            xml += std::string("<property name=\"") + name + "\" type=\"STRING\"><value>" +
                   QVR::EncodeStoredText(value) + "</value></property>";
        xml += "</properties></profile>";
    }
    return xml + "</profiles>";
}

// A form section of the device's httpProfile answer.
std::string Section(const std::string& name, const std::string& url, const std::string& action,
                    const std::string& params) {
    // Nothing is escaped here, because the params are markup themselves. The submit text "go" is
    // later sent as the value of the field "action".
    return "<" + name + "><url>" + url + "</url><action>" + action +
           "</action><submit>go</submit><param-name>" + params + "</param-name></" + name + ">";
}

// The element name tells the driver which value is wanted, and its text is the field name to post
// it under: profile-name is sent as "nm". Of the nine elements "unknown" yields no field, and
// BUTTONDEL stands behind it to show that reading goes on past it.
const std::string kNineParams =
    "<profile-name>nm</profile-name><profile-sort>srt</profile-sort>"
    "<profile-path>dir</profile-path><host-ip>ip</host-ip><host-port>pt</host-port>"
    "<ftp-username>fu</ftp-username><BUTTONADD>b1</BUTTONADD><unknown>x</unknown>"
    "<BUTTONDEL>b2</BUTTONDEL>";

// Install sets up the simulated device, binds the driver to it and connects an event sink. A test
// then starts a save or delete and compares three traces of it: the posts the simulator logged,
// the events in the sink and the attributes in the copier's XML. Replies to the forms are scripted
// per path, before or after Install.
class SaveDelete : public WebServiceCopier {
protected:
    void TearDown() override {
        // Drops the fixture's reference to the sink before the base class takes its own things
        // down; sink_ must not be used after this.
        events_.Release();
        WebServiceCopier::TearDown();
    }
    // The device's forms, its httpsd-config (the simulator serves HTTPS on 443 and 8443), the copier's
    // profiles.
    void Install(const std::vector<Profile>& profiles,
                 const std::string& httpsd = R"({"status": "true", "port": "8443"})",
                 const std::string& forms = {}, bool password = true) {
        // The default forms send an add to "/qvr.html" and both update and delete to
        // "qvr_edit.html", which has no leading slash, so a path in the log tells adds from the
        // rest and both spellings are exercised.
        const std::string httpProfile =
            !forms.empty()
                ? forms
                : Section("profile-add", "/qvr.html", "post", kNineParams) +
                      Section("profile-update", "qvr_edit.html", "post", kNineParams) +
                      Section("profile-del", "qvr_edit.html", "post", "<profile-name>nm</profile-name>");
        // The forms travel inside a JSON string, so their quotes need a backslash. Quotes are the
        // only characters handled, so forms passed in must contain no backslash or line break.
        std::string escaped;
        for (const char c : httpProfile)
            escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        fs::remove(CacheFile(address_)); // the device information of an earlier binding
        // The httpsd and help_ texts are inserted as raw JSON and must be complete values of their
        // own, null included.
        sim_->device("copier1", R"({"httpsd-config": )" + httpsd + R"(, "httpProfile": ")" + escaped + "\"" +
                                    (help_.empty() ? "" : R"(, "httpHelp": )" + help_) + "}");
        // The password is stored in its protected form, as the driver expects to unprotect it.
        // Without a password the user attribute is left out as well.
        const std::string logon =
            password ? "user=\"admin\" password=\"" + tessaly::os::protectSecret("pw") + "\"" : "";
        // A failed ASSERT returns only from Install, which is why tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(Bound(address_, logon, ProfilesXml(profiles)), nullptr);
        Advise();
    }
    void Advise() {
        // CreateInstance hands out an object without a reference, so the assignment to events_
        // takes the first one and owns it. Each call makes a new sink, so the event list starts
        // empty after every Install.
        CComObject<mirelto::testing::CopierEventSink>::CreateInstance(&sink_);
        events_ = sink_;
        ASSERT_EQ(mirelto::testing::AdviseCopierEvents(driver_, events_), S_OK);
    }
    // Returns the form posts logged from index seen_ on. Device queries are POST requests too and
    // are left out by their path "/mfpif-service". Tests that loop set seen_ again to forget the
    // posts of earlier rows.
    std::vector<CopierSimulator::Request> Posts() const {
        std::vector<CopierSimulator::Request> posts;
        const auto all = sim_->requests();
        for (auto at = all.begin() + static_cast<std::ptrdiff_t>(seen_); at != all.end(); ++at)
            if (at->method == "POST" && at->path != "/mfpif-service")
                posts.push_back(*at);
        return posts;
    }
    // Keeps the order of the body and any repeated name, so a comparison also catches misplaced or
    // doubled fields.
    static std::vector<std::string> FieldNames(const CopierSimulator::Request& request) {
        std::vector<std::string> names;
        for (const auto& [field, value] : request.fields)
            names.push_back(field);
        return names;
    }
    // The marker "(none)" keeps a field that was not sent apart from one sent with an empty value.
    // With repeated names the first one counts.
    static std::string Field(const CopierSimulator::Request& request, const std::string& name) {
        for (const auto& [field, value] : request.fields)
            if (field == name)
                return value;
        return "(none)";
    }
    // The name stands in double quotes inside the path, so it may contain an apostrophe but not a
    // double quote.
    std::string Of(const std::string& profile, const std::string& what) const {
        return Text("//copier/profiles/profile[@name=\"" + profile + "\"]/" + what);
    }
    // Asks for the element itself, which is how a test sees that a deleted profile has been
    // removed.
    bool Has(const std::string& profile) const {
        return Node("//copier/profiles/profile[@name=\"" + profile + "\"]");
    }
    // A synchronous run over all profiles: the null name selects no single one.
    HRESULT Save(LONG* cookie) {
        return driver_->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_FALSE, cookie);
    }
    HRESULT Delete(LONG* cookie) {
        return driver_->DeleteProfilesFromMFP(CComVariant(), nullptr, VARIANT_FALSE, cookie);
    }
    // The general form of Save and Delete, with the choice of synchronous or asynchronous and of a
    // profile name. A null name leaves the CComBSTR null, which makes the call the same as the two
    // above.
    HRESULT Run(bool save, bool async, LONG* cookie, const char16_t* name = nullptr) {
        const CComBSTR profile(name);
        const VARIANT_BOOL flag = async ? VARIANT_TRUE : VARIANT_FALSE;
        return save ? driver_->SaveProfilesToStorage(CComVariant(), profile, flag, cookie)
                    : driver_->DeleteProfilesFromMFP(CComVariant(), profile, flag, cookie);
    }
    // The events of that id.
    std::vector<std::string> Events(const std::string& id) const {
        // The space after the id is part of the comparison, so that "1" would not also find the
        // events of "10". In "6 8:Old 3:3 3:0" the name follows the id, and the last number is the
        // cookie of the run.
        std::vector<std::string> found;
        for (const std::string& e : sink_->events)
            if (e.rfind(id + " ", 0) == 0)
                found.push_back(e);
        return found;
    }
    // The way down goes through CCopierImpl because the interface pointer belongs to that base,
    // and the casts adjust the address step by step. None of them is checked at run time, so this
    // holds only while driver_ is an object made as ProbedCprMfpif.
    ProbedCprMfpif& Driver() const {
        return *static_cast<ProbedCprMfpif*>(
            static_cast<CCprMfpif*>(static_cast<QVR::CCopierImpl<mirelto::CMirelto>*>(driver_.p)));
    }

    // A plain pointer for reading the recorded events. It stays valid only as long as events_, or
    // the driver's connection, holds a reference.
    CComObject<mirelto::testing::CopierEventSink>* sink_ = nullptr;
    CComPtr<IDispatch> events_;
    std::string help_; // the device's httpHelp list as JSON, the simulator's default when empty
};

TEST_F(SaveDelete, ASavePostsEveryFieldInUtf8ToTheDevicesHttpsPort) {
    // The names contain the characters that matter in a form body: a plus, an equals sign, an
    // ampersand and a letter outside ASCII. The NOOP profile must cause no post, which leaves two.
    ASSERT_NO_FATAL_FAILURE(Install({{"A+B", "ADD"}, {"Café=1&x", "UPDATE"}, {"Kept", "NOOP"}}));
    // Starting at -1 shows that the call really writes the 0 of a synchronous run; an asynchronous
    // run hands out a positive cookie.
    LONG cookie = -1;
    ASSERT_EQ(Save(&cookie), S_OK);
    EXPECT_EQ(cookie, 0);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].scheme, "https");
    EXPECT_EQ(posts[0].port, 8443) << "the HTTPS port the device reports";
    EXPECT_EQ(posts[0].answer, "200");
    EXPECT_EQ(posts[0].path, "/qvr.html") << "the leading slash of the url dropped, the base's kept";
    EXPECT_EQ(posts[1].path, "/qvr_edit.html");
    EXPECT_EQ(posts[0].method, "POST") << "the lower-case action sent as the method";
    // The order is that of param-name, with "unknown" skipped and the submit value added at the
    // end: eight known fields and "action" make nine.
    const std::vector<std::string> all{"nm", "srt", "dir", "ip", "pt", "fu", "b1", "b2", "action"};
    EXPECT_EQ(FieldNames(posts[0]), all) << "every known field of param-name, then the submit value";
    EXPECT_EQ(Field(posts[0], "nm"), "A+B");
    EXPECT_EQ(Field(posts[0], "srt"), "S");
    EXPECT_EQ(Field(posts[0], "b1"), "Yes");
    EXPECT_EQ(Field(posts[0], "action"), "go");
    EXPECT_EQ(FieldNames(posts[1]), all) << "a value with = and & adds no field";
    EXPECT_EQ(Field(posts[1], "nm"), "Café=1&x");
    const std::string body = posts[1].body;
    // In UTF-8 the é is the two bytes C3 A9; the equals sign becomes 3D and the ampersand 26. The
    // closing & in the searched text makes sure that the value ends there.
    EXPECT_NE(body.find("nm=Caf%C3%A9%3D1%26x&"), std::string::npos) << body;
    // In a form body a bare plus means a space, so the one in "A+B" has to be sent as %2B.
    EXPECT_NE(posts[0].body.find("nm=A%2BB&"), std::string::npos) << posts[0].body;
    EXPECT_NE(posts[0].raw.find(address_ + ":8443"), std::string::npos)
        << "the device's HTTPS port in the URL";
    // A profile that was stored goes to NOOP. That is why the second save below finds nothing
    // pending and returns S_FALSE.
    EXPECT_EQ(Of("A+B", "@opcode"), "NOOP");
    EXPECT_EQ(Of("Café=1&x", "@opcode"), "NOOP");
    EXPECT_EQ(Save(&cookie), S_FALSE) << "nothing left to send";
}

TEST_F(SaveDelete, TheFormsGoToTheServiceTheDeviceReports) {
    // The reported port counts only together with the exact status "true". In the last two rows
    // 8443 is reported as well, yet the forms go to plain HTTP on port 80.
    const struct {
        const char* httpsd;
        const char* scheme;
        int port;
    } rows[] = {
        {R"({"status": "true", "port": "8443"})", "https", 8443},
        {R"({"status": "true", "port": null})", "https", 443},
        {R"({"status": "false", "port": "8443"})", "http", 80},
        {R"({"status": "TRUE", "port": "8443"})", "http", 80},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.httpsd);
        // Bound without a password, since a copier with one refuses to send over plain HTTP and
        // the last two rows would post nothing.
        ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}, row.httpsd, {}, false));
        seen_ = sim_->requests().size();
        LONG cookie = -1;
        ASSERT_EQ(Save(&cookie), S_OK);
        const auto posts = Posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].scheme, row.scheme);
        EXPECT_EQ(posts[0].port, row.port);
        EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
    }
}

TEST_F(SaveDelete, WithoutAUserTheCopiersChallengeIsAnsweredAsUser) {
    // The simulator demands Basic credentials with the user "user" and an empty password on each
    // request for this path, so only the driver's own default can satisfy it.
    sim_->script("copier1", R"([{"path": "/qvr.html", "times": "always", "status": 200,
        "auth": {"scheme": "Basic", "user": "user", "password": ""},
        "headers": [["Extend-varno-setting-status", "0"]]}])");
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}, R"({"status": "true", "port": "8443"})", {}, false));
    LONG cookie = -1;
    ASSERT_EQ(Save(&cookie), S_OK);
    const auto posts = Posts();
    // The first post carries no accepted credentials and gets 401; the driver repeats it with the
    // default user. Both are logged, so one saved profile shows as two posts.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].answer, "401");
    EXPECT_EQ(posts[1].user, "user");
    EXPECT_EQ(posts[1].answer, "200");
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
}

TEST_F(SaveDelete, ThePasswordNeverGoesOverPlainHttp) {
    LONG cookie = -1;
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}, R"({"status": "false", "port": "8443"})"));
    // The call itself succeeds. The refusal is a failure of the single profile and is found in its
    // attributes, with the opcode kept for another try.
    ASSERT_EQ(Save(&cookie), S_OK);
    EXPECT_TRUE(Posts().empty()) << "the copier's password never goes over plain HTTP";
    EXPECT_EQ(Of("P1", "@opcode"), "ADD");
    // Error codes are stored as signed decimal text: E_ACCESSDENIED, 0x80070005, becomes
    // "-2147024891".
    EXPECT_EQ(Of("P1", "@save_err_nb"), std::to_string(static_cast<LONG>(E_ACCESSDENIED)));
}

TEST_F(SaveDelete, ADeletePostsTheDeleteFormAndMarksTheProfilesForAddingAgain) {
    // One profile of each opcode. "New" has the opcode ADD, so the copier does not hold it yet and
    // there is nothing to delete for it; the other three give three posts.
    ASSERT_NO_FATAL_FAILURE(
        Install({{"Old", "DELETE"}, {"Kept", "NOOP"}, {"Changed", "UPDATE"}, {"New", "ADD"}}));
    // Scripted for a single request, so only the first delete, that of "Old", is answered with
    // 900.
    sim_->script("copier1", R"([{"path": "/qvr_edit.html", "times": 1, "status": 200,
        "headers": [["Extend-varno-setting-status", "900"]]}])");
    LONG cookie = -1;
    ASSERT_EQ(Delete(&cookie), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 3u);
    for (const auto& post : posts) {
        EXPECT_EQ(post.path, "/qvr_edit.html") << "every delete goes through profile-del";
        EXPECT_EQ(FieldNames(post), (std::vector<std::string>{"nm", "action"}));
    }
    EXPECT_FALSE(Has("Old")) << "900 on DELETE counts as deleted";
    // These profiles are no longer on the copier after the delete. The opcode ADD makes the next
    // save put them back.
    EXPECT_EQ(Of("Kept", "@opcode"), "ADD");
    EXPECT_EQ(Of("Changed", "@opcode"), "ADD");
    EXPECT_EQ(Of("New", "@opcode"), "ADD");
    // The number after the name is the opcode before the run: 3 for DELETE, 0 for NOOP and 2 for
    // UPDATE. By the time the XML is read, the last two already say ADD.
    EXPECT_EQ(Events("6"),
              (std::vector<std::string>{"6 8:Old 3:3 3:0", "6 8:Kept 3:0 3:0", "6 8:Changed 3:2 3:0"}))
        << "OnSaveProfile carries the opcode from before";
}

// Each delete's sender posts through the HTTP client as the save's does: its request carries the client's own
// Accept and Accept-Language lines before the form's, and goes to the device's HTTPS port.
TEST_F(SaveDelete, ADeleteGoesOverTheHttpClientAsASaveDoes) {
    // Host, Content-Length and Authorization depend on the address, the body and the credentials
    // and are left out; the remaining lines are compared with their order.
    const auto headers = [](const CopierSimulator::Request& request) {
        std::vector<std::string> lines;
        for (const auto& [name, value] : request.headers)
            if (name != "Host" && name != "Content-Length" && name != "Authorization")
                lines.push_back(name + ": " + value);
        return lines;
    };
    const std::vector<std::string> expected{"Accept: */*",
                                            "Accept-Language: en-us",
                                            "Cache-Control: no-cache",
                                            "Connection: Keep-Alive",
                                            "charset: UTF-8",
                                            "Content-Type: application/x-www-form-urlencoded"};
    const struct {
        bool save;
        bool async;
    } rows[] = {{true, false}, {false, false}, {false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.save ? "save" : "delete") + (row.async ? ", async" : ""));
        // The opcode is chosen so that the run has exactly one profile to send: a save takes the
        // ADD, a delete the DELETE.
        ASSERT_NO_FATAL_FAILURE(Install({{"P1", row.save ? "ADD" : "DELETE"}}));
        seen_ = sim_->requests().size();
        LONG cookie = -1;
        ASSERT_EQ(Run(row.save, row.async, &cookie), S_OK);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // An asynchronous run makes progress only while this thread serves its messages, so the
        // loop waits in short slices of 20 ms. A plain sleep would block the run it waits for.
        while (sink_->Count("10") == 0) {
            // The assertion ends the test after 30 seconds if the completion does not arrive,
            // where the loop would otherwise never finish.
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            tessaly::com::waitServingApartment(20);
        }
        const auto posts = Posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].method, "POST");
        EXPECT_EQ(posts[0].port, 8443);
        EXPECT_EQ(headers(posts[0]), expected) << posts[0].raw;
    }
}

// A synchronous delete whose connection the copier drops: the profile keeps its opcode and records the HTTP
// client's failure, and the run still ends once.
TEST_F(SaveDelete, ADroppedDeleteIsRecordedAndTheRunEnds) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Old", "DELETE"}}));
    // Every attempt is dropped, so a repeated request cannot succeed. How many posts there are is
    // left open; the test asks only that at least one was made.
    sim_->script("copier1", R"([{"path": "/qvr_edit.html", "times": "always", "status": "drop"}])");
    LONG cookie = -1;
    // The call returns S_OK although the only profile failed. The failure shows in that profile's
    // attributes and in one event 9, and event 10 still closes the run.
    EXPECT_EQ(Delete(&cookie), S_OK);
    EXPECT_FALSE(Posts().empty());
    EXPECT_EQ(Of("Old", "@opcode"), "DELETE");
    EXPECT_EQ(Of("Old", "@save_err_nb"), std::to_string(tessaly::net::http::error::ConnectionError));
    EXPECT_EQ(Of("Old", "@save_err_txt"), "The connection with the server was terminated abnormally.");
    EXPECT_EQ(Events("10"), std::vector<std::string>{"10 3:0"});
    EXPECT_EQ(sink_->Count("9"), 1u);
}

TEST_F(SaveDelete, AnUpdateTheCopierNoLongerKnowsIsMarkedForAdding) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Changed", "UPDATE"}}));
    // The status 900 depends on the opcode: on an update it means the profile has to be added anew
    // and is recorded as an error, while on a delete it counts as done.
    sim_->script("copier1", R"([{"path": "/qvr_edit.html", "status": 200,
        "headers": [["Extend-varno-setting-status", "900"]]}])");
    LONG cookie = -1;
    ASSERT_EQ(Save(&cookie), S_OK);
    EXPECT_EQ(Of("Changed", "@opcode"), "ADD");
    EXPECT_EQ(Of("Changed", "@save_err_nb"), "900");
}

TEST_F(SaveDelete, ASettingFailureIsRecordedAndReported) {
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}));
    sim_->script("copier1", R"([{"path": "/qvr.html", "status": 200,
        "headers": [["Extend-varno-setting-status", "5"]]}])");
    LONG cookie = -1;
    ASSERT_EQ(Save(&cookie), S_OK);
    // The copier's status is stored as the error number as it came. The opcode stays ADD, so the
    // next save tries the profile again.
    EXPECT_EQ(Of("P1", "@save_err_nb"), "5");
    EXPECT_EQ(Of("P1", "@opcode"), "ADD");
    // Only the beginning of the event is compared: the id 9, the profile's name and that an error
    // object came with it. The text of the object is left open.
    bool reported = false;
    for (const std::string& e : sink_->events)
        reported = reported || e.rfind("9 8:P1 9:object", 0) == 0;
    EXPECT_TRUE(reported);
}

TEST_F(SaveDelete, WithoutHttpProfileNothingIsSent) {
    // Install is not used here, because it replaces empty forms by the default ones and could not
    // leave httpProfile out.
    sim_->device("copier1", R"({"httpProfile": null})");
    ASSERT_NE(Bound(address_, {}, ProfilesXml({{"P1", "ADD"}})), nullptr);
    LONG cookie = -1;
    // Without forms there is no address to post to, so the whole call fails, unlike the failures
    // of single profiles elsewhere, which leave it at S_OK.
    EXPECT_EQ(Save(&cookie), E_UNEXPECTED);
    EXPECT_TRUE(Posts().empty());
}

TEST_F(SaveDelete, AnUnreachableCopiersPendingProfilesFailAndTheCallFails) {
    const std::vector<Profile> profiles{{"A", "ADD"}, {"N", "NOOP"}, {"U", "UPDATE"}, {"D", "DELETE"}};
    // The code is 0x8215040f, as the reported error below shows, so the stored and the reported
    // text is its signed decimal value "-2112551921".
    const std::string code = std::to_string(static_cast<LONG>(TLB_QVR_E_HTTPCOMMFAIL));
    // What is pending depends on the kind of run. A save takes everything but NOOP, and so also
    // the DELETE; a delete takes everything but ADD, and so also the unchanged NOOP. Either way
    // three of the four are left.
    const struct {
        bool save;
        std::vector<std::string> pending;
    } rows[] = {{true, {"A", "U", "D"}}, {false, {"N", "U", "D"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.save ? "save" : "delete");
        // A DNS name without cache: no device information can be had.
        ASSERT_NE(Bound("copier1", {}, ProfilesXml(profiles)), nullptr);
        Advise();
        LONG cookie = -1;
        // Here the call itself returns the error, in contrast to a failure of a single request,
        // and yet each pending profile is reported and the run is closed by event 10.
        EXPECT_EQ(Run(row.save, false, &cookie), TLB_QVR_E_HTTPCOMMFAIL);
        EXPECT_EQ(mirelto::testing::ReportedCode(), "0x8215040f");
        EXPECT_EQ(cookie, 0);
        EXPECT_TRUE(Posts().empty());
        std::vector<std::string> expected;
        const std::string total = std::to_string(row.pending.size());
        // Each pending profile gives a pair: event 7 with its position and the total, then event 9
        // with the error. For the first one of the save that is "7 8:A 3:1 3:3 3:0".
        for (std::size_t i = 0; i < row.pending.size(); ++i) {
            expected.push_back("7 8:" + row.pending[i] + " 3:" + std::to_string(i + 1) + " 3:" + total +
                               " 3:0");
            expected.push_back("9 8:" + row.pending[i] + " 9:object(HTTP communication failure. " + code +
                               ")");
        }
        expected.push_back("10 3:0");
        EXPECT_EQ(sink_->events, expected);
        ASSERT_EQ(sink_->errorOrigins.size(), row.pending.size());
        for (const auto& origin : sink_->errorOrigins) {
            EXPECT_EQ(origin.source, kGuid);
            EXPECT_EQ(origin.helpFile, "");
        }
        for (const Profile& p : profiles) {
            SCOPED_TRACE(p.name);
            const bool pending =
                std::find(row.pending.begin(), row.pending.end(), p.name) != row.pending.end();
            EXPECT_EQ(Of(p.name, "@opcode"), p.opcode) << "kept for the next run";
            // Profiles outside the run keep empty error attributes. Each row binds again with
            // fresh profiles, so nothing recorded by the save can show up in the delete.
            EXPECT_EQ(Of(p.name, "@save_err_nb"), pending ? code : "");
            EXPECT_EQ(Of(p.name, "@save_err_txt"), pending ? "HTTP communication failure." : "");
        }
    }
}

// A pending profile without a name is counted among the pending ones but gets no events.
TEST_F(SaveDelete, AnUnreachableCopiersProfileWithoutANameIsCountedAndSkipped) {
    std::string xml = ProfilesXml({{"A", "ADD"}, {"Nameless", "ADD"}, {"C", "UPDATE"}});
    const std::string nameless = "name=\"Nameless\" ";
    // Cuts the attribute out of the finished XML, since ProfilesXml writes a name for each
    // profile. The text must match exactly: if it were not found, erase would throw.
    xml.erase(xml.find(nameless), nameless.size());
    ASSERT_NE(Bound("copier1", {}, xml), nullptr);
    Advise();
    LONG cookie = -1;
    EXPECT_EQ(Save(&cookie), TLB_QVR_E_HTTPCOMMFAIL);
    const std::string code = std::to_string(static_cast<LONG>(TLB_QVR_E_HTTPCOMMFAIL));
    // The nameless profile takes up position 2 without an event, so "C" is reported as 3 of 3
    // directly after "A" as 1 of 3.
    EXPECT_EQ(sink_->events, (std::vector<std::string>{
                                 "7 8:A 3:1 3:3 3:0",
                                 "9 8:A 9:object(HTTP communication failure. " + code + ")",
                                 "7 8:C 3:3 3:3 3:0",
                                 "9 8:C 9:object(HTTP communication failure. " + code + ")",
                                 "10 3:0",
                             }));
    EXPECT_EQ(Of("A", "@save_err_nb"), code);
    EXPECT_EQ(Of("C", "@save_err_nb"), code);
    // The profile can only be found by its missing name, and it gets no error number either.
    EXPECT_EQ(Text("//copier/profiles/profile[not(@name)]/@save_err_nb"), "");
}

TEST_F(SaveDelete, AnAsynchronousSaveStartsFromTheWindowAndEndsWithItsCookie) {
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}));
    LONG cookie = 0;
    ASSERT_EQ(driver_->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_TRUE, &cookie), S_OK);
    // An asynchronous run has a positive cookie, which sets it apart from the 0 of a synchronous
    // one.
    EXPECT_GT(cookie, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The run is over when the latest event is the completion. The empty list is tested first,
    // because back() must not be called on it.
    while (sink_->events.empty() || sink_->events.back().rfind("10 ", 0) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        tessaly::com::waitServingApartment(20);
    }
    const std::string c = std::to_string(cookie);
    // The whole list is compared, so an extra or repeated event would fail as well: start, result
    // and completion, each ending with the cookie of the call.
    EXPECT_EQ(sink_->events,
              (std::vector<std::string>{"7 8:P1 3:1 3:1 3:" + c, "6 8:P1 3:1 3:" + c, "10 3:" + c}));
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
}

TEST_F(SaveDelete, OnlyAPostedEntryReachesTheCompletion) {
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, true, &cookie), S_OK); // its start waits in the window's queue
    // Hands the driver a completion message as if a request had ended, without any request having
    // been made.
    const auto complete = [&](const char16_t* verb) {
        auto entry = std::make_unique<QVR::CMFPMsg>(u"", QVR::CMFPMsg::textBody, u"", u"P1",
                                                    qvrProfileOpcode_Add, 1, 1, verb, u"", u"");
        // The value -1 makes visible that the handler sets the result to 0 itself.
        LRESULT result = -1;
        // The entry's ownership passes to the handler with release(), so it must not be touched
        // here afterwards. The last argument selects message map 1, the one that handles this
        // message.
        EXPECT_TRUE(Driver().ProcessWindowMessage(nullptr, QVR::msgSaveComplete, 0,
                                                  reinterpret_cast<LPARAM>(entry.release()), result, 1));
        EXPECT_EQ(result, 0);
    };
    // The verb must be exactly "POST". With "GET" or the lower-case "post" the message still
    // counts as handled, but the run does not move.
    complete(u"GET");
    complete(u"post");
    EXPECT_TRUE(sink_->events.empty()) << "handled, and nothing changed";
    EXPECT_EQ(Of("P1", "@opcode"), "ADD");
    // This entry has had no error set, so it counts as a success. It alone brings all three events
    // and the NOOP, because the queued start has not been served in the meantime.
    complete(u"POST");
    const std::string c = std::to_string(cookie);
    EXPECT_EQ(sink_->events,
              (std::vector<std::string>{"7 8:P1 3:1 3:1 3:" + c, "6 8:P1 3:1 3:" + c, "10 3:" + c}));
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
}

TEST_F(SaveDelete, TheClassItsProfilesFromStorageAndItsMessageMap) {
    ProbedCprMfpif* const driver = Bound("copier1");
    ASSERT_NE(driver, nullptr);
    CLSID clsid{};
    EXPECT_EQ(driver->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CprMfpif));
    EXPECT_EQ(driver->GetClassID(nullptr), E_INVALIDARG);
    LONG cookie = 0;
    EXPECT_EQ(driver_->GetProfilesFromStorage(CComVariant(), qvrProfileType_Desktop, nullptr, VARIANT_FALSE,
                                              &cookie),
              E_NOTIMPL);
    LRESULT result = 0;
    // The same message is refused in map 0 and accepted in map 1, and in map 1 the message 1238 is
    // refused.
    EXPECT_FALSE(driver->ProcessWindowMessage(nullptr, QVR::msgSaveComplete, 0, 0, result, 0)) << "map 0";
    EXPECT_FALSE(driver->ProcessWindowMessage(nullptr, 1238, 0, 0, result, 1));
    // The message carries no entry here; the handler has to cope with a null LPARAM and still
    // report it as handled.
    EXPECT_TRUE(driver->ProcessWindowMessage(nullptr, QVR::msgSaveComplete, 0, 0, result, 1));
    EXPECT_EQ(result, 0);
}

TEST_F(SaveDelete, ADeleteWithAProfileNameStillDeletesEveryProfileTheCopierHolds) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Old", "DELETE"}, {"Kept", "NOOP"}, {"New", "ADD"}}));
    LONG cookie = -1;
    // Names only "Kept", yet "Old" is deleted too. "New" is left out because of its opcode ADD and
    // not because of the name.
    ASSERT_EQ(Run(false, false, &cookie, u"Kept"), S_OK);
    EXPECT_EQ(Posts().size(), 2u) << "the name narrows only the filling of LINKED values";
    EXPECT_FALSE(Has("Old"));
    EXPECT_EQ(Of("Kept", "@opcode"), "ADD");
    EXPECT_EQ(Of("New", "@opcode"), "ADD");
    EXPECT_EQ(Events("6"), (std::vector<std::string>{"6 8:Old 3:3 3:0", "6 8:Kept 3:0 3:0"}));
}

TEST_F(SaveDelete, AnAsynchronousDeleteStartsFromTheWindowAndEndsWithItsCookie) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Old", "DELETE"}, {"Kept", "NOOP"}, {"New", "ADD"}}));
    LONG cookie = 0;
    ASSERT_EQ(Run(false, true, &cookie), S_OK);
    EXPECT_GT(cookie, 0);
    EXPECT_TRUE(Posts().empty()) << "the first request starts when the window's thread takes message 1237";
    ASSERT_TRUE(sink_->WaitFor("10"));
    const std::string c = std::to_string(cookie);
    // The total is 2, since the ADD profile is not part of a delete. The events also show the
    // order: the result of one profile comes before the start of the next.
    EXPECT_EQ(sink_->events,
              (std::vector<std::string>{"7 8:Old 3:1 3:2 3:" + c, "6 8:Old 3:3 3:" + c,
                                        "7 8:Kept 3:2 3:2 3:" + c, "6 8:Kept 3:0 3:" + c, "10 3:" + c}));
    EXPECT_FALSE(Has("Old"));
    EXPECT_EQ(Of("Kept", "@opcode"), "ADD");
    EXPECT_EQ(Posts().size(), 2u);
}

TEST_F(SaveDelete, CancelEndsTheRunAfterTheFirstReply) {
    // The delay of 0.3 seconds gives the test time to cancel after the first result while the next
    // reply is still outstanding.
    sim_->script("copier1", R"([{"path": "/qvr.html", "times": "always", "delay": 0.3, "status": 200,
        "headers": [["Extend-varno-setting-status", "0"]]}])");
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}, {"Three", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, true, &cookie), S_OK);
    ASSERT_TRUE(sink_->WaitFor("6"));
    EXPECT_EQ(driver_->Cancel(cookie + 1), S_OK) << "another cookie stops nothing";
    EXPECT_EQ(driver_->Cancel(cookie), S_OK);
    // Counted after the cancel, so that the comparison further down covers only events that came
    // later.
    const std::size_t seen = sink_->events.size();
    EXPECT_EQ(driver_->Cancel(cookie), E_INVALIDARG) << "nothing runs any more";
    // Two more replies would take about 0.6 seconds, so 1.5 seconds of served messages are enough
    // for a run that had not stopped to show itself.
    tessaly::com::waitServingApartment(1500);
    EXPECT_EQ(sink_->events.size(), seen) << "no events after Cancel";
    EXPECT_EQ(sink_->Count("10"), 0u);
    EXPECT_EQ(Of("One", "@opcode"), "NOOP");
    EXPECT_EQ(Of("Three", "@opcode"), "ADD") << "not reached, kept for the next save";
    // The request for "Two" may or may not have gone out before the cancel, so up to two posts are
    // accepted and nothing is asserted about the opcode of "Two".
    EXPECT_LE(Posts().size(), 2u);
}

TEST_F(SaveDelete, AFailureWhilePreparingEndsTheRunWithItsCompletion) {
    // A stored password that does not unprotect: nothing is sent, the run still ends once.
    ASSERT_NO_FATAL_FAILURE(Install({{"P", "ADD"}}));
    // Replaced after Install, since the binding and the device query should go through normally
    // and only the preparation of the run should fail.
    QVR::SetNodeAttribute(Node("//copier"), "password", "tessaly-protected:1:AAAA");
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        sink_->events.clear();
        // Clears the thread's error object, so that the second pass cannot read the error reported
        // by the first.
        SetErrorInfo(0, nullptr);
        LONG cookie = -1;
        EXPECT_EQ(Run(true, async, &cookie), E_FAIL);
        // The asynchronous call gives 0 here as well, because the failure comes before a run has
        // been started. Event 10 carries the same 0.
        EXPECT_EQ(cookie, 0);
        EXPECT_EQ(mirelto::testing::ReportedCode(), "0x80004005");
        EXPECT_EQ(sink_->events, std::vector<std::string>{"10 3:0"});
        EXPECT_EQ(driver_->Cancel(0), E_INVALIDARG) << "nothing runs";
    }
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(Of("P", "@opcode"), "ADD");
}

// Without the driver's window the asynchronous start cannot be posted: the run fails with E_FAIL reported
// and ends with one complete event carrying the cookie the call gave; nothing is posted and nothing runs.
TEST_F(SaveDelete, WithTheDriversWindowGoneAnAsynchronousRunFails) {
    // "P1" is there for the first run, which brings the window into being; "P2" is kept back for
    // the runs without a window.
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}, {"P2", "NOOP"}}));
    LONG cookie = 0;
    ASSERT_EQ(Run(true, true, &cookie), S_OK); // its start shows the window
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sink_->Count("10") == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        tessaly::com::waitServingApartment(20);
    }
    // The handle is read only after the first run, and the null check guards the steps below
    // against testing a driver that had no window in the first place.
    const HWND window = Driver().window;
    ASSERT_NE(window, nullptr);
    // DestroyWindow works only on the thread that created the window, so this relies on the driver
    // living on the test's own thread.
    ASSERT_TRUE(DestroyWindow(window));
    // After the first run both profiles are NOOP and a save would return S_FALSE for lack of work.
    // With this change the save has "P2" to send and the delete has "P1".
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='P2']"), "opcode", "ADD");
    seen_ = sim_->requests().size();
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "delete");
        sink_->events.clear();
        SetErrorInfo(0, nullptr);
        cookie = 0;
        EXPECT_EQ(Run(save, true, &cookie), E_FAIL);
        // The cookie has already been given out when the start cannot be posted, so it is positive
        // here, unlike after a failure in the preparation, and event 10 has to carry the same
        // number.
        EXPECT_GT(cookie, 0);
        EXPECT_EQ(mirelto::testing::ReportedCode(), "0x80004005");
        EXPECT_EQ(sink_->events, std::vector<std::string>{"10 3:" + std::to_string(cookie)});
        EXPECT_EQ(driver_->Cancel(cookie), E_INVALIDARG) << "nothing runs";
    }
    // Leaves time for a request that was started in spite of the failure to reach the simulator
    // before the posts are checked.
    tessaly::com::waitServingApartment(600);
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
    EXPECT_EQ(Of("P2", "@opcode"), "ADD");
}

TEST_F(SaveDelete, ACopiersSettingStatusRefersToItsHelpPageWithTheCode) {
    const tessaly::os::LocaleCodes codes = tessaly::os::systemLocaleCodes();
    const std::string base = "https://" + address_ + ":8443/";
    // The error number is added as a query: with a question mark when the page has none, and with
    // an ampersand when it already has one, as in "help.html?lang=en&error=5".
    const struct {
        const char* page;
        std::string help;
    } cases[] = {
        {"help.html", base + "help.html?error=5"},
        {"help.html?lang=en", base + "help.html?lang=en&error=5"},
    };
    sim_->script("copier1", R"([{"path": "/qvr.html", "times": "always", "status": 200,
        "headers": [["Extend-varno-setting-status", "5"]]}])");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // The entry is built from the system's own country and language so that it matches. It
        // must be set before Install, which puts help_ into the device's answer.
        help_ = R"([["", ")" + codes.country + R"(", ")" + codes.language + R"(", ")" + c.page + R"("]])";
        ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}));
        ASSERT_EQ(Text("//copier/@helppage"), c.page);
        LONG cookie = -1;
        ASSERT_EQ(Run(true, true, &cookie), S_OK);
        ASSERT_TRUE(sink_->WaitFor("10"));
        // One failed profile gives one error object. Its help reference names the page, its source
        // is the driver's GUID.
        ASSERT_EQ(sink_->errorOrigins.size(), 1u);
        EXPECT_EQ(sink_->errorOrigins[0].helpFile, c.help);
        EXPECT_EQ(sink_->errorOrigins[0].source, kGuid);
        EXPECT_EQ(Of("P1", "@save_err_nb"), "5");
        EXPECT_EQ(Of("P1", "@save_err_txt"), "") << "a copier's code comes without text";
    }
}

TEST_F(SaveDelete, TheHelpReferenceOfAFailure) {
    ProbedCprMfpif* const driver = Bound(address_);
    ASSERT_NE(driver, nullptr);
    const std::string base = "https://" + address_ + ":443/";
    // Only the kind 2 leads to a help reference. The number is added only when it is above zero
    // and the page is an HTML one, so "manual.pdf" stays as it is; an empty page gives the base
    // address alone.
    const struct {
        LONG kind;
        LONG code;
        const char* page;
        std::string help;
    } rows[] = {
        {2, 5, "help.html", base + "help.html?error=5"},
        {2, 5, "help.html?lang=en", base + "help.html?lang=en&error=5"},
        {2, 0, "help.html", base + "help.html"},
        {2, -5, "help.html", base + "help.html"},
        {2, 5, "", base},
        {2, 5, "manual.pdf", base + "manual.pdf"},
        {1, 5, "help.html", ""},
        {0, 5, "help.html", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + " " + std::to_string(row.code) + " " + row.page);
        // The page is written straight into the copier's XML, so the rows need no new binding and
        // no other answer from the device.
        QVR::SetNodeAttribute(Node("//copier"), "helppage", row.page);
        QVR::CMFPMsg message(u"", QVR::CMFPMsg::textBody, u"", u"P1", qvrProfileOpcode_Add, 1, 1, u"POST",
                             u"", u"");
        message.SetResult(row.code, 1, row.kind);
        EXPECT_EQ(driver->GetErrorHelpReference(message), row.help);
    }
}

TEST_F(SaveDelete, TheErrorTextOfAFailure) {
    ProbedCprMfpif* const driver = Bound("copier1");
    ASSERT_NE(driver, nullptr);
    // Only the beginning of a system text is compared, and the full text is kept for the rows
    // below. The numbers 7 and 0x8FFF1234 are there because no text exists for them.
    const std::string timeout = ProbedCprMfpif::GetHttpErrorText(12002);
    ASSERT_EQ(timeout.rfind("The operation timed out", 0), 0u) << timeout;
    const std::string denied = ProbedCprMfpif::GetHttpErrorText(static_cast<DWORD>(E_ACCESSDENIED));
    ASSERT_EQ(denied.rfind("Access is denied.", 0), 0u) << denied;
    ASSERT_EQ(ProbedCprMfpif::GetHttpErrorText(7), "");
    ASSERT_EQ(ProbedCprMfpif::GetHttpErrorText(0x8FFF1234), "");
    // "Unknown" gives way to the text for the number if there is one: 12002 has one, 7 has not. A
    // message's own text stays for a plain number such as 5, but for a failure code like
    // E_ACCESSDENIED the system's text replaces it, again only if there is one.
    const struct {
        const char16_t* text;
        LONG code;
        std::string stored;
    } rows[] = {
        {u"Unknown", 12002, timeout},
        {u"Unknown", 7, "Unknown"},
        {u"The copier refused.", 5, "The copier refused."},
        {u"", 5, ""},
        {u"Some text", static_cast<LONG>(E_ACCESSDENIED), denied},
        {u"Some text", static_cast<LONG>(0x8FFF1234), "Some text"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.code));
        QVR::CMFPMsg message(u"", QVR::CMFPMsg::textBody, u"", u"P1", qvrProfileOpcode_Add, 1, 1, u"POST",
                             u"", u"");
        message.SetResult(row.code, 1, 1);
        message.SetErrorText(row.text);
        EXPECT_EQ(driver->GetFailureText(message), row.stored);
    }
}

// Profiles of each opcode whose property scandir is LINKED to the copier's linked/property of that name.
std::string LinkedProfilesXml() {
    // Until it is filled, each value holds the text "scandir"; after filling it holds "L", the
    // value of the linked property. The name "D'1" contains an apostrophe to test the search by
    // name, and the linked element is placed beside the profiles, where objectref points.
    std::string xml = "<profiles>";
    for (const auto& [name, opcode] :
         {std::pair{"N", "NOOP"}, std::pair{"U", "UPDATE"}, std::pair{"A", "ADD"}, std::pair{"D'1", "DELETE"},
          std::pair{"D2", "DELETE"}})
        xml +=
            "<profile name=\"" + tessaly::testing::xmlEscaped(name) + "\" opcode=\"" + opcode +
            "\" profiletype=\"DESKTOP\"><properties><property name=\"scandir\" access=\"LINKED\">"
            "<value objectref=\"/casperon/copierdata/copier/linked/property[@name='%id%']\">scandir</value>"
            "</property></properties></profile>";
    return xml + "</profiles><linked><property name=\"scandir\"><value>L</value></property></linked>";
}

TEST_F(SaveDelete, TheCopiesFillTheLinkedValuesOfTheProfilesWithWork) {
    ProbedCprMfpif* const driver = Bound("copier1", {}, LinkedProfilesXml());
    ASSERT_NE(driver, nullptr);
    // In a save the name narrows the filling to that one profile. In a delete the profiles N and U
    // are filled whatever the name is, and the name chooses only among the DELETE ones. The last
    // name must be taken literally: pasted into a path, its '1'='1' would hold for each profile
    // and fill D'1 and D2 as well.
    const struct {
        bool save;
        const char16_t* name;
        std::string filled; // the profiles whose value is filled, in document order
    } rows[] = {
        {true, u"", "U A D'1 D2"},  {true, u"U", "U"},          {true, u"D'1", "D'1"},
        {false, u"", "N U D'1 D2"}, {false, u"D'1", "N U D'1"}, {false, u"x' or '1'='1", "N U"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.save ? "save " : "delete ") + CComBSTR(row.name).utf8());
        LONG count = 0;
        const CComPtr<IXMLDOMNode> copy = row.save ? driver->SelectProfilesForSave(row.name, count)
                                                   : driver->SelectProfilesForDelete(row.name, count);
        ASSERT_TRUE(copy);
        // The name does not change the count. A save has U, A and the two deletes, a delete has N,
        // U and the two deletes, four in both cases.
        EXPECT_EQ(count, 4);
        CComPtr<IXMLDOMNodeList> profiles;
        ASSERT_EQ(copy->selectNodes(CComBSTR(u"profile"), &profiles), S_OK);
        LONG total = 0;
        profiles->get_length(&total);
        EXPECT_EQ(total, 5) << "the copy holds every profile";
        std::string filled;
        // The pointer is released before each nextNode, because its address is handed out for
        // writing and a reference still held would be lost.
        for (CComPtr<IXMLDOMNode> profile; profiles->nextNode(&profile) == S_OK && profile; profile.Release())
            if (SelectNodeText(profile, u"properties/property/value") == "L")
                filled += (filled.empty() ? "" : " ") + QVR::GetAttributeValue(profile, "name");
        EXPECT_EQ(filled, row.filled);
    }
    EXPECT_EQ(Text("//copier/profiles/profile[@name='U']/properties/property/value"), "scandir")
        << "the copier's own profiles keep their link";
}

TEST_F(SaveDelete, ANewDescriptionIsStoredAndTheDnsAndHttpsPropertiesReadAgain) {
    sim_->device("copier1", R"({"httpsd-config": {"status": "true", "port": "8443"},
        "dns-config": {"primary-address": "192.0.2.11", "secondary-address": "192.0.2.12"}})");
    // The copier starts with a description that has both a text and an element in it, so that
    // replacing only one of them would show in the child count below.
    ProbedCprMfpif* const driver = Bound(address_, {}, "<configxml persist=\"true\">old<old/></configxml>");
    ASSERT_NE(driver, nullptr);
    // Removes what the binding has already written. What is there again at the end can then only
    // come from loading the description.
    for (const char* gone : {"//copier/dnsprimary", "//copier/properties/property[@name='HTTPSEnabled']",
                             "//copier/properties/property[@name='HTTPSPort']"}) {
        const CComPtr<IXMLDOMNode> node = Node(gone);
        ASSERT_TRUE(node) << gone;
        // A DOM node can be removed only through its parent, so that is fetched first.
        CComPtr<IXMLDOMNode> parent, removed;
        node->get_parentNode(&parent);
        parent->removeChild(node, &removed);
    }
    std::string text =
        "<mfp-description><serviceURL>https://" + address_ + "/mfpif-service</serviceURL></mfp-description>";
    CComBSTR name(u"Hall copier");
    ValidationRecord record{};
    // The record only points to the name and the text held by this function, so both must outlive
    // the call.
    record.name = name;
    record.text = reinterpret_cast<BYTE*>(text.data());
    // The length includes the terminating null, but the stored text compared below must not
    // contain it.
    record.textLength = static_cast<unsigned long>(text.size() + 1);
    driver->LoadCopierDescription(&record);

    EXPECT_EQ(Text("//copier/configxml/@persist"), "true");
    CComPtr<IXMLDOMNodeList> children;
    // The step node() also selects text nodes, so the count covers the old text as well as the old
    // element.
    ASSERT_EQ(document->selectNodes(CComBSTR(u"//copier/configxml/node()"), &children), S_OK);
    LONG count = 0;
    children->get_length(&count);
    ASSERT_EQ(count, 1) << "one section, whatever was stored before";
    CComPtr<IXMLDOMNode> section;
    children->get_item(0, &section);
    DOMNodeType type = NODE_INVALID;
    section->get_nodeType(&type);
    // In a CDATA section the description is kept as plain text; its tags do not become elements of
    // the copier's document.
    EXPECT_EQ(type, NODE_CDATA_SECTION);
    EXPECT_EQ(Text("//copier/configxml"), text);
    EXPECT_EQ(Text("//copier/properties/@name"), "Hall copier");
    EXPECT_EQ(Text("//copier/dnsprimary"), "192.0.2.11");
    EXPECT_EQ(Property("HTTPSEnabled"), "true");
    EXPECT_FALSE(Node("//copier/properties/property[@name='HTTPSPort']")) << "only HTTPSEnabled is rewritten";
    EXPECT_EQ(Queries(), 1u) << "the device information of the binding serves";
}

TEST_F(SaveDelete, ReleasingADriverWithoutASenderOnlyUnregistersItsEventSource) {
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}));
    CComBSTR before;
    ASSERT_EQ(document->get_xml(&before), S_OK);
    // The sink offers no way to read its reference count, so one is added and the number is taken
    // from what Release returns. The count itself is unchanged afterwards.
    sink_->AddRef();
    EXPECT_EQ(sink_->Release(), 2u) << "ours and the connection point's";
    // Lets go of the driver while the sink and the document are still held here, so that both can
    // be examined afterwards.
    driver_.Release();
    sink_->AddRef();
    EXPECT_EQ(sink_->Release(), 1u) << "the driver let go of the sink";
    EXPECT_TRUE(sink_->events.empty());
    CComBSTR after;
    ASSERT_EQ(document->get_xml(&after), S_OK);
    // The expected text is the earlier document without its events element. The 9 is the length of
    // "</events>", so that the closing tag is cut out too.
    std::string expected = before.utf8();
    const std::size_t events = expected.find("<events removeonsave=\"true\">");
    ASSERT_NE(events, std::string::npos) << "the driver's event source is registered in its element";
    expected.erase(events, expected.find("</events>", events) + 9 - events);
    EXPECT_EQ(after.utf8(), expected) << "the registration gone, nothing else changed";
    EXPECT_TRUE(Posts().empty());
}

} // namespace
} // namespace ondrisk
