// A copy of a profile whose flow a live flow object holds: the object writes its settings into the flow
// element before the element is copied, also while the flow is revoked, and the revoked mark comes back
// whatever the write gives; a failed write leaves the document without the copy.
#include <gtest/gtest.h>

#include "local_profiles_fixture.h"

namespace ulvenic::testing {
namespace {

using LiveFlows = LocalProfilesProcess;

// The same id in two encodings: the narrow one goes into the XML and is compared with what Select
// returns, the wide one is handed to COM calls. The two literals must stay identical, or the
// object held and the element looked at would be different flows.
constexpr char kLive[] = "{5B1D0E8C-2F4A-4C39-9E61-7A0B3C4D5E6F}";
constexpr char16_t kLive16[] = u"{5B1D0E8C-2F4A-4C39-9E61-7A0B3C4D5E6F}";

// Alpha names a flow whose object lives, with a setting it has not written yet, while the flow is revoked.
class RevokedLiveFlow : public LiveFlows {
protected:
    // The order matters. The object is obtained while its flow is saved with count 0 and not
    // revoked, then it is given a new Name, and then the document is replaced by one with count 2
    // and the revoked mark, while live still holds the object.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LiveFlows::SetUp());
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document("0", "false")));
        ASSERT_EQ(Item(CComVariant(kLive16), live), S_OK);
        ASSERT_EQ(live->put_Property(CComBSTR(u"Name"), CComVariant(u"changed")), S_OK);
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document("2", "true")));
        mine = Collection(u"mine");
        ASSERT_TRUE(mine);
        alpha = ItemOf(mine, CComVariant(u"Alpha"));
        ASSERT_TRUE(alpha);
    }
    // The references are released here because the members' own destructors run after TearDown,
    // when the base class has already taken its part down.
    void TearDown() override {
        alpha.Release();
        mine.Release();
        live.Release();
        LiveFlows::TearDown();
    }
    static std::string Document(const std::string& count, const std::string& revoked) {
        return DataFileXml("mine", ItemXml("Alpha"), ProfileElement({.name = "Alpha", .flowId = kLive}),
                           kortaval::testing::SavedFlow(kLive, count, revoked));
    }
    static std::u16string Live() { return FlowPath(tessaly::com::toUtf16(kLive)); }

    CComPtr<IVarnoXBFlow> live;
    CComPtr<IVarnoXBProfiles> mine;
    CComPtr<IVarnoXBProfile> alpha;
};

TEST_F(RevokedLiveFlow, IsPersistedBeforeItsCopyAndStaysRevoked) {
    // The saved Name is still the id, so "changed" further down can have come from nowhere but the
    // live object.
    ASSERT_EQ(Select(Live() + u"/flowdata/prop[@name='Name']"), kLive);
    ASSERT_EQ(mine->Copy(alpha, CComBSTR(u"Beta"), VARIANT_FALSE, CComVariant()), S_OK);
    EXPECT_EQ(Select(Live() + u"/@deleteonrevoke"), "true");
    EXPECT_EQ(Select(Live() + u"/flowdata/prop[@name='Name']"), "changed");
    const std::u16string copy = FlowPath(tessaly::com::toUtf16(FlowOf("Beta")));
    EXPECT_NE(FlowOf("Beta"), kLive);
    // The source was saved with count 2 and revoked; its copy starts with 0 and false, while the
    // Name just written is carried over.
    EXPECT_EQ(Select(copy + u"/@deleteonrevoke"), "false");
    EXPECT_EQ(Select(copy + u"/count"), "0");
    EXPECT_EQ(Select(copy + u"/flowdata/prop[@name='Name']"), "changed");
}

TEST_F(RevokedLiveFlow, AFailedPersistLeavesItAsItWasAndAddsNothing) {
    FailIn({"Save"});
    EXPECT_EQ(mine->Copy(alpha, CComBSTR(u"Beta"), VARIANT_FALSE, CComVariant(u"beta")), TLB_QVR_E_XML_ERR);
    const Codes recorded = Recorded();
    // Guards the iterator arithmetic below: with fewer than two codes, end() - 2 would lie before
    // the start. Codes recorded earlier are left out of the comparison.
    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(Codes(recorded.end() - 2, recorded.end()), (Codes{"0x82151002", "0x82151021"}));
    EXPECT_EQ(Select(Live() + u"/@deleteonrevoke"), "true");
    EXPECT_EQ(Select(Live() + u"/flowdata/prop[@name='Name']"), kLive);
    // One each in the collection, the profile data and the flows: a half-made copy would show in
    // one of the three.
    EXPECT_EQ(CountOf(mine), 1);
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 1);
    EXPECT_EQ(CountOf(u"//flows/flow"), 1);
    // With the failure lifted the name Beta can be used, so the failed attempt has not left it
    // taken.
    FailIn({});
    EXPECT_EQ(mine->Copy(alpha, CComBSTR(u"Beta"), VARIANT_FALSE, CComVariant()), S_OK);
}

TEST_F(LiveFlows, AnExportWritesTheLiveSettingsOfEveryFlow) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    // Made the default before the profiles exist, so that Alpha and Beta both take this flow and
    // the file holds one flow for two profiles.
    ASSERT_EQ(flows->put_DefaultFlow(CComVariant(id.c_str())), S_OK);
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Beta"));
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Name"), CComVariant(u"changed")), S_OK);
    ASSERT_NE(Select(FlowPath(id) + u"/flowdata/prop[@name='Name']"), "changed");

    const auto file = files / "mine.dat", contents = files / "mine.xml";
    const CComBSTR name(std::string_view(file.string()));
    FailIn({"Save"});
    EXPECT_EQ(mine->Save(name, VARIANT_FALSE), TLB_QVR_E_SAVEFAILED);
    EXPECT_EQ(Recorded().back(), "0x8215101f");
    EXPECT_FALSE(std::filesystem::exists(file));
    FailIn({});
    ASSERT_EQ(mine->Save(name, VARIANT_FALSE), S_OK);
    // Called for its side effect: it unpacks the CONTENTS stream into mine.xml, which Lint reads
    // next. The line it returns is not used.
    OleSummary(file, contents);
    EXPECT_EQ(Lint(contents, "concat(count(//flows/flow), '|', //flow/flowdata/prop[@name='Name'])"),
              "1|changed\n");
}

} // namespace
} // namespace ulvenic::testing
