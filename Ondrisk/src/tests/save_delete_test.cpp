// The driver's save and delete against the simulator's web-service copier: the forms of its httpProfile
// answer posted to the HTTPS port it reports, their fields, the outcome of each reply, and a copier whose
// device information cannot be had.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "com/runtime.h"
#include "copier_event_sink.h"
#include "framework/stored_text.h"
#include "os/data_protection.h"
#include "web_service_copier.h"

namespace ondrisk {
namespace {

using namespace testing;

struct Profile {
    std::string name;
    std::string opcode;
};

std::string ProfilesXml(const std::vector<Profile>& profiles) {
    std::string xml = "<profiles>";
    for (const Profile& p : profiles) {
        xml += "<profile name=\"" + tessaly::testing::xmlEscaped(p.name) + "\" opcode=\"" + p.opcode +
               "\" profiletype=\"DESKTOP\"><properties>";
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
    return "<" + name + "><url>" + url + "</url><action>" + action +
           "</action><submit>go</submit><param-name>" + params + "</param-name></" + name + ">";
}

const std::string kNineParams =
    "<profile-name>nm</profile-name><profile-sort>srt</profile-sort>"
    "<profile-path>dir</profile-path><host-ip>ip</host-ip><host-port>pt</host-port>"
    "<ftp-username>fu</ftp-username><BUTTONADD>b1</BUTTONADD><unknown>x</unknown>"
    "<BUTTONDEL>b2</BUTTONDEL>";

class SaveDelete : public WebServiceCopier {
protected:
    void TearDown() override {
        events_.Release();
        WebServiceCopier::TearDown();
    }
    // The device's forms, its httpsd-config (the simulator serves HTTPS on 443 and 8443), the copier's
    // profiles.
    void Install(const std::vector<Profile>& profiles,
                 const std::string& httpsd = R"({"status": "true", "port": "8443"})",
                 const std::string& forms = {}, bool password = true) {
        const std::string httpProfile =
            !forms.empty()
                ? forms
                : Section("profile-add", "/qvr.html", "post", kNineParams) +
                      Section("profile-update", "qvr_edit.html", "post", kNineParams) +
                      Section("profile-del", "qvr_edit.html", "post", "<profile-name>nm</profile-name>");
        std::string escaped;
        for (const char c : httpProfile)
            escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        sim_->device("copier1", R"({"httpsd-config": )" + httpsd + R"(, "httpProfile": ")" + escaped + "\"}");
        const std::string logon =
            password ? "user=\"admin\" password=\"" + tessaly::os::protectSecret("pw") + "\"" : "";
        ASSERT_NE(Bound(address_, logon, ProfilesXml(profiles)), nullptr);
        Advise();
    }
    void Advise() {
        CComObject<mirelto::testing::CopierEventSink>::CreateInstance(&sink_);
        events_ = sink_;
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(
            driver_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            S_OK);
        CComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(events_, &cookie), S_OK);
    }
    std::vector<CopierSimulator::Request> Posts() const {
        std::vector<CopierSimulator::Request> posts;
        const auto all = sim_->requests();
        for (auto at = all.begin() + static_cast<std::ptrdiff_t>(seen_); at != all.end(); ++at)
            if (at->method == "POST" && at->path != "/mfpif-service")
                posts.push_back(*at);
        return posts;
    }
    static std::vector<std::string> FieldNames(const CopierSimulator::Request& request) {
        std::vector<std::string> names;
        for (const auto& [field, value] : request.fields)
            names.push_back(field);
        return names;
    }
    static std::string Field(const CopierSimulator::Request& request, const std::string& name) {
        for (const auto& [field, value] : request.fields)
            if (field == name)
                return value;
        return "(none)";
    }
    std::string Of(const std::string& profile, const std::string& what) const {
        return Text("//copier/profiles/profile[@name=\"" + profile + "\"]/" + what);
    }
    bool Has(const std::string& profile) const {
        return Node("//copier/profiles/profile[@name=\"" + profile + "\"]");
    }
    HRESULT Save(LONG* cookie) {
        return driver_->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_FALSE, cookie);
    }
    HRESULT Delete(LONG* cookie) {
        return driver_->DeleteProfilesFromMFP(CComVariant(), nullptr, VARIANT_FALSE, cookie);
    }

    CComObject<mirelto::testing::CopierEventSink>* sink_ = nullptr;
    CComPtr<IDispatch> events_;
};

TEST_F(SaveDelete, ASavePostsEveryFieldInUtf8ToTheDevicesHttpsPort) {
    ASSERT_NO_FATAL_FAILURE(Install({{"A+B", "ADD"}, {"Café=1&x", "UPDATE"}, {"Kept", "NOOP"}}));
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
    const std::vector<std::string> all{"nm", "srt", "dir", "ip", "pt", "fu", "b1", "b2", "action"};
    EXPECT_EQ(FieldNames(posts[0]), all) << "every known field of param-name, then the submit value";
    EXPECT_EQ(Field(posts[0], "nm"), "A+B");
    EXPECT_EQ(Field(posts[0], "srt"), "S");
    EXPECT_EQ(Field(posts[0], "b1"), "Yes");
    EXPECT_EQ(Field(posts[0], "action"), "go");
    EXPECT_EQ(FieldNames(posts[1]), all) << "a value with = and & adds no field";
    EXPECT_EQ(Field(posts[1], "nm"), "Café=1&x");
    const std::string body = posts[1].body;
    EXPECT_NE(body.find("nm=Caf%C3%A9%3D1%26x&"), std::string::npos) << body;
    EXPECT_NE(posts[0].body.find("nm=A%2BB&"), std::string::npos) << posts[0].body;
    EXPECT_NE(posts[0].raw.find(address_ + ":8443"), std::string::npos)
        << "the device's HTTPS port in the URL";
    EXPECT_EQ(Of("A+B", "@opcode"), "NOOP");
    EXPECT_EQ(Of("Café=1&x", "@opcode"), "NOOP");
    EXPECT_EQ(Save(&cookie), S_FALSE) << "nothing left to send";
}

TEST_F(SaveDelete, WithoutAPortTheHttpsServiceIs443) {
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}, R"({"status": "true", "port": null})"));
    LONG cookie = -1;
    ASSERT_EQ(Save(&cookie), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].scheme, "https");
    EXPECT_EQ(posts[0].port, 443);
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
}

TEST_F(SaveDelete, WithHttpsOffTheFormsGoOverHttpButNoPassword) {
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}, R"({"status": "false", "port": "8443"})", {}, false));
    LONG cookie = -1;
    ASSERT_EQ(Save(&cookie), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].scheme, "http");
    EXPECT_EQ(posts[0].port, 80);
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");

    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}, R"({"status": "false", "port": "8443"})"));
    seen_ = sim_->requests().size();
    ASSERT_EQ(Save(&cookie), S_OK);
    EXPECT_TRUE(Posts().empty()) << "the copier's password never goes over plain HTTP";
    EXPECT_EQ(Of("P1", "@opcode"), "ADD");
    EXPECT_EQ(Of("P1", "@save_err_nb"), std::to_string(static_cast<LONG>(E_ACCESSDENIED)));
}

TEST_F(SaveDelete, ADeletePostsTheDeleteFormAndMarksTheProfilesForAddingAgain) {
    ASSERT_NO_FATAL_FAILURE(
        Install({{"Old", "DELETE"}, {"Kept", "NOOP"}, {"Changed", "UPDATE"}, {"New", "ADD"}}));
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
    EXPECT_EQ(Of("Kept", "@opcode"), "ADD");
    EXPECT_EQ(Of("Changed", "@opcode"), "ADD");
    EXPECT_EQ(Of("New", "@opcode"), "ADD");
    std::vector<std::string> saved;
    for (const std::string& e : sink_->events)
        if (e.rfind("6 ", 0) == 0)
            saved.push_back(e);
    EXPECT_EQ(saved, (std::vector<std::string>{"6 8:Old 3:3 3:0", "6 8:Kept 3:0 3:0", "6 8:Changed 3:2 3:0"}))
        << "OnSaveProfile carries the opcode from before";
}

TEST_F(SaveDelete, AnUpdateTheCopierNoLongerKnowsIsMarkedForAdding) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Changed", "UPDATE"}}));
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
    EXPECT_EQ(Of("P1", "@save_err_nb"), "5");
    EXPECT_EQ(Of("P1", "@opcode"), "ADD");
    bool reported = false;
    for (const std::string& e : sink_->events)
        reported = reported || e.rfind("9 8:P1 9:object", 0) == 0;
    EXPECT_TRUE(reported);
}

TEST_F(SaveDelete, WithoutHttpProfileNothingIsSent) {
    sim_->device("copier1", R"({"httpProfile": null})");
    ASSERT_NE(Bound(address_, {}, ProfilesXml({{"P1", "ADD"}})), nullptr);
    LONG cookie = -1;
    EXPECT_EQ(Save(&cookie), E_UNEXPECTED);
    EXPECT_TRUE(Posts().empty());
}

TEST_F(SaveDelete, AnUnreachableCopiersPendingProfilesFailAndTheCallFails) {
    // A DNS name without cache: no device information can be had.
    ProbedCprMfpif* const driver =
        Bound("copier1", {}, ProfilesXml({{"P1", "ADD"}, {"Kept", "NOOP"}, {"P2", "UPDATE"}}));
    ASSERT_NE(driver, nullptr);
    Advise();
    LONG cookie = -1;
    EXPECT_EQ(Save(&cookie), TLB_QVR_E_HTTPCOMMFAIL);
    EXPECT_EQ(cookie, 0);
    EXPECT_TRUE(Posts().empty());
    const std::string code = std::to_string(static_cast<LONG>(TLB_QVR_E_HTTPCOMMFAIL));
    ASSERT_EQ(sink_->events.size(), 5u);
    EXPECT_EQ(sink_->events[0], "7 8:P1 3:1 3:2 3:0");
    EXPECT_EQ(sink_->events[1].rfind("9 8:P1 9:object(HTTP communication failure. " + code + ")", 0), 0u)
        << sink_->events[1];
    EXPECT_EQ(sink_->events[2], "7 8:P2 3:2 3:2 3:0");
    EXPECT_EQ(sink_->events[4], "10 3:0");
    EXPECT_EQ(Of("P1", "@save_err_nb"), code);
    EXPECT_EQ(Of("P1", "@save_err_txt"), "HTTP communication failure.");
    EXPECT_EQ(Of("Kept", "@save_err_nb"), "");
}

TEST_F(SaveDelete, AnAsynchronousSaveStartsFromTheWindowAndEndsWithItsCookie) {
    ASSERT_NO_FATAL_FAILURE(Install({{"P1", "ADD"}}));
    LONG cookie = 0;
    ASSERT_EQ(driver_->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_TRUE, &cookie), S_OK);
    EXPECT_GT(cookie, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sink_->events.empty() || sink_->events.back().rfind("10 ", 0) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        tessaly::com::waitServingApartment(20);
    }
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
    EXPECT_FALSE(driver->ProcessWindowMessage(nullptr, QVR::msgSaveComplete, 0, 0, result, 0)) << "map 0";
    EXPECT_FALSE(driver->ProcessWindowMessage(nullptr, 1238, 0, 0, result, 1));
    EXPECT_TRUE(driver->ProcessWindowMessage(nullptr, QVR::msgSaveComplete, 0, 0, result, 1));
    EXPECT_EQ(result, 0);
}

} // namespace
} // namespace ondrisk
