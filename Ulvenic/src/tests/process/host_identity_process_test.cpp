// The host identity of new copier profiles in Casperon's process: the host that the FTP service's static
// address and the copier's addressing mode choose, the port in each of its types, a service without a static
// address setting, the service that a linked profile's local profile names, and the scan directory
// instruction with this PC's identifier and the profile's flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "copier_profiles_fixture.h"

namespace ulvenic::testing {
namespace {

using HostIdentity = CopierProfilesProcess;

// The host name is taken in one case out of four, when the address is not static and the copier
// addresses by dns. The last row thus gives P4 the host "scanhost", and the other three give
// 192.0.2.17. Host identifier and port must not depend on either setting.
TEST_F(HostIdentity, TheHostIsTheAddressWhenItIsStaticOrTheCopierAddressesByIp) {
    struct Row {
        const char* staticIp;
        const char* addressing;
        const char* host;
    };
    const Row rows[] = {{"true", "ip", kHostIp},
                        {"true", "dns", kHostIp},
                        {"false", "ip", kHostIp},
                        {"false", "dns", kHostName}};
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.staticIp) + " " + row.addressing);
        // Both settings are in place before New, since the host is chosen when the profile is made
        // and written into it as a value.
        ASSERT_NO_FATAL_FAILURE(SetServiceProperty("staticIP", "BOOLEAN", row.staticIp));
        const auto copier = Copier();
        Steer(copier, "addressing", row.addressing);
        CComPtr<IVarnoXBProfiles> profiles;
        ASSERT_EQ(copier->get_Profiles(&profiles), S_OK);
        // The rows share one copier and its profiles stay there, so each round needs a name of its
        // own, P1 to P4.
        const std::string name = "P" + std::to_string(++made);
        ASSERT_EQ(profiles->New(CComBSTR(std::string_view(name)), qvrProfileType_Desktop, VARIANT_TRUE,
                                CComVariant()),
                  S_OK)
            << ::testing::PrintToString(Recorded());
        EXPECT_EQ(ValueOf(name, "host"), row.host);
        EXPECT_EQ(ValueOf(name, "hostid"), kHostId);
        EXPECT_EQ(ValueOf(name, "port"), "4687");
    }
}

// The port is carried over according to its declared type. A STRING goes in as it stands, even
// "21x", which is no number; a BOOLEAN is refused and no profile is made.
TEST_F(HostIdentity, ThePortAsIntegerAsTextAndAsBoolean) {
    const auto profiles = Profiles();
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty("port", "INTEGER", "4687"));
    ASSERT_EQ(profiles->New(CComBSTR(u"Number"), qvrProfileType_Desktop, VARIANT_TRUE, CComVariant()), S_OK);
    EXPECT_EQ(ValueOf("Number", "port"), "4687");
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty("port", "STRING", "21x"));
    ASSERT_EQ(profiles->New(CComBSTR(u"Text"), qvrProfileType_Desktop, VARIANT_TRUE, CComVariant()), S_OK);
    EXPECT_EQ(ValueOf("Text", "port"), "21x");
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty("port", "BOOLEAN", "true"));
    const std::string before = Xml();
    EXPECT_EQ(profiles->New(CComBSTR(u"Flag"), qvrProfileType_Desktop, VARIANT_TRUE, CComVariant()),
              TLB_QVR_E_XML_ERR);
    const auto codes = Recorded();
    // Looks for each code by itself, so neither their order nor further codes between them matter.
    for (const char* code : {"0x82151031", "0x82151032", "0x8215102b"})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    EXPECT_EQ(CountOf(ProfileXPath("Flag")), 0);
    // One notification for each profile that was made and none for "Flag": the failure comes
    // before the copier is told.
    EXPECT_EQ(Events(), "1:Number;1:Text;");
}

// The setting is removed before the local profile is made, and that still succeeds. It is the
// three ways to a copier profile, New, Add and Copy, that need it and must fail alike.
TEST_F(HostIdentity, WithoutAStaticAddressSettingNothingIsMade) {
    ASSERT_NO_FATAL_FAILURE(RemoveServiceProperty("staticIP"));
    AddFlow(true);
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Local"));
    const auto local = ItemOf(mine, CComVariant(u"Local"));
    const auto profiles = Profiles();
    // Each lambda has a type of its own, so std::function gives the array a common one.
    const std::function<HRESULT()> calls[] = {
        [&] { return profiles->New(CComBSTR(u"Made"), qvrProfileType_Desktop, VARIANT_TRUE, CComVariant()); },
        [&] { return profiles->Add(local, VARIANT_TRUE); },
        [&] { return profiles->Copy(local, CComBSTR(u"Copied"), VARIANT_TRUE, CComVariant()); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), TLB_QVR_E_XML_ERR);
        const auto codes = Recorded();
        const auto info = std::find(codes.begin(), codes.end(), "0x82151031");
        ASSERT_NE(info, codes.end()) << ::testing::PrintToString(codes);
        // The search starts at the first code found, so this one must be recorded after it.
        EXPECT_NE(std::find(info, codes.end(), "0x82151032"), codes.end());
    }
    EXPECT_EQ(CountOf(u"//copier/profiles/profile"), 0);
    EXPECT_EQ(Events(), "");
}

TEST_F(HostIdentity, ALinkedProfileTakesTheServiceItsLocalProfileNames) {
    ASSERT_NO_FATAL_FAILURE(AddServiceLikeFtp("ftp2", "198.51.100.9", "2121"));
    AddFlow(true);
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Local"));
    // The local profile names the second service (written into its element: the service check admits only
    // the one named ftp).
    std::string xml = Xml();
    const std::string value = R"(fileref="">ftp</value>)";
    // Searched from the profile data onwards, so that the same text earlier in the document is not
    // changed in its place.
    const auto local_at = xml.find(value, xml.find("<profiledata"));
    ASSERT_NE(local_at, std::string::npos);
    xml.replace(local_at, value.size(), R"(fileref="">ftp2</value>)");
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(xml));
    const auto local = ItemOf(mine, CComVariant(u"Local"));
    const auto profiles = Profiles();
    ASSERT_EQ(profiles->Add(local, VARIANT_TRUE), S_OK) << ::testing::PrintToString(Recorded());
    EXPECT_EQ(ValueOf("Local", "host"), "198.51.100.9");
    EXPECT_EQ(ValueOf("Local", "port"), "2121");
    EXPECT_EQ(ValueOf("Local", "hostid"), kHostId);
}

// The profile "Flowless" has to be made before AddFlow, because New takes the default flow as soon
// as there is one. Its instruction keeps the flow token with nothing in it:
// "uri:scan/qvr@@f=@h=0A0B0C0D".
TEST_F(HostIdentity, TheInstructionHoldsTheHostIdAndTheFlowId) {
    const auto profiles = Profiles();
    ASSERT_EQ(profiles->New(CComBSTR(u"Flowless"), qvrProfileType_Desktop, VARIANT_TRUE, CComVariant()),
              S_OK);
    EXPECT_EQ(ValueOf("Flowless", "directory"), std::string("uri:scan/qvr@@f=@h=") + kHostId);
    const std::string flow = AddFlow(true);
    ASSERT_EQ(profiles->New(CComBSTR(u"Flowing"), qvrProfileType_Desktop, VARIANT_TRUE, CComVariant()), S_OK);
    EXPECT_EQ(ValueOf("Flowing", "directory"), "uri:scan/qvr@@f=" + flow + "@h=" + kHostId);
    // New refers to the default flow itself and makes no copy of it, so the ids are equal.
    EXPECT_EQ(ValueOf("Flowing", "flow"), flow);
}

} // namespace
} // namespace ulvenic::testing
