// Local profiles collections made by the application object in Casperon's process and used from this test:
// new profiles, items by position and by name, copies with flows of their own, a profile listed by two
// collections, removals that linked copier profiles hold, and the application's save loaded back by a new
// server.
#include <gtest/gtest.h>

#include <regex>

#include "com/guidtext.h"
#include "com/persist.h"
#include "local_profiles_fixture.h"

namespace ulvenic::testing {
namespace {

namespace fs = std::filesystem;
using Collections = LocalProfilesProcess;

// The application document with a copier whose profile links the local profile name, in that opcode.
std::string WithLinkingCopier(std::string xml, const std::string& name, const std::string& opcode) {
    const std::string copier =
        R"(<copiers name="copiers"><copier><profiles><profile name="on copier" opcode=")" + opcode +
        R"("><properties><property name="link"><value>)" + name +
        "</value></property></properties></profile></profiles></copier></copiers>";
    return xml.insert(xml.rfind("</casperon>"), copier);
}

TEST_F(Collections, NewProfilesGetTheDefaultFlowTheFtpServiceAndTheirScanFolder) {
    const std::string flow = AddFlow(true);
    const auto mine = Collection(u"mine");
    ASSERT_TRUE(mine);
    EXPECT_EQ(Select(u"/casperon/profiles[@name='mine']/@name"), "mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Beta", u"beta"));
    EXPECT_EQ(CountOf(mine), 2);
    EXPECT_EQ(FlowOf("Alpha"), flow);
    EXPECT_EQ(FlowOf("Beta"), flow);
    EXPECT_EQ(Select(u"//profile[@name='Alpha']/properties/property[@name='transfer_service']/value"), "ftp");
    EXPECT_EQ(Select(u"//profile[@name='Alpha']/properties/property[@name='scandir']/value"), "");
    EXPECT_EQ(Select(u"//profile[@name='Beta']/properties/property[@name='scandir']/value"), "beta");
    EXPECT_TRUE(fs::is_directory(ftpRoot / "beta"));
    EXPECT_EQ(CountOf(u"/casperon/profiles[@name='mine']/profileitem"), 2);
    EXPECT_EQ(CountOf(u"/casperon/profiledata/profile"), 2);
}

TEST_F(Collections, WithoutADefaultFlowANewProfileNamesNone) {
    AddFlow(false);
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    EXPECT_EQ(FlowOf("Alpha"), "");
}

TEST_F(Collections, NewRefusesWhatNoProfileMayBe) {
    const auto mine = Collection(u"mine");
    const auto other = Collection(u"other");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    const std::string before = Xml();
    struct Case {
        IVarnoXBProfiles* collection;
        const char16_t* name;
        QvrProfileType type;
        CComVariant directory;
        HRESULT result;
        Codes recorded;
    };
    const Case cases[] = {
        {mine,
         u"Alpha",
         qvrProfileType_Desktop,
         CComVariant(),
         TLB_QVR_E_ALREADYEXISTS,
         {"0x82151019", "0x8215101a"}},
        {other,
         u" Alpha\t",
         qvrProfileType_Desktop,
         CComVariant(),
         TLB_QVR_E_ALREADYEXISTS,
         {"0x82151019", "0x8215101a"}},
        {mine, u"Mail", qvrProfileType_Email, CComVariant(), E_INVALIDARG, {"0x80070057", "0x8215101a"}},
        {mine,
         u"Bad;Name",
         qvrProfileType_Desktop,
         CComVariant(),
         E_INVALIDARG,
         {"0x82151004", "0x8215101a"}},
        {mine, u"\t ", qvrProfileType_Desktop, CComVariant(), E_INVALIDARG, {"0x80070057", "0x8215101a"}},
        {mine, u"Up", qvrProfileType_Desktop, CComVariant(u".."), E_INVALIDARG, {"0x82150313", "0x8215101a"}},
        {mine,
         u"Out",
         qvrProfileType_Desktop,
         CComVariant(u" out"),
         E_INVALIDARG,
         {"0x82150313", "0x8215101a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.collection->New(CComBSTR(c.name), c.type, VARIANT_FALSE, c.directory), c.result)
            << tessaly::com::toUtf8(c.name);
        EXPECT_EQ(Recorded(), c.recorded) << tessaly::com::toUtf8(c.name);
    }
    EXPECT_EQ(Xml(), before);
}

TEST_F(Collections, ItemsByPositionAndByName) {
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"2"));
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(u"2"))), "2");
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(2))), "Alpha");
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(1))), "2");
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(u" Alpha\t"))), "Alpha");

    struct Case {
        CComVariant index;
        HRESULT result;
        Codes recorded;
    };
    const Case cases[] = {
        {CComVariant(0), E_INVALIDARG, {"0x82151010"}},
        {CComVariant(3), E_INVALIDARG, {"0x82151010"}},
        {CComVariant(u" \t "), E_INVALIDARG, {"0x80070057"}},
        {CComVariant(u"Gamma"), TLB_QVR_E_NOTEXIST, {}},
    };
    for (const Case& c : cases) {
        CComPtr<IVarnoXBProfile> profile;
        EXPECT_EQ(mine->get_Item(c.index, &profile), c.result);
        EXPECT_FALSE(profile);
        EXPECT_EQ(Recorded(), c.recorded);
    }
    CComPtr<IUnknown> enumerator;
    ASSERT_EQ(mine->get__NewEnum(&enumerator), S_OK);
    CComPtr<IEnumVARIANT> items;
    ASSERT_EQ(enumerator->QueryInterface(&items), S_OK);
    std::vector<std::string> names;
    for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item.Clear()) {
        CComPtr<IVarnoXBProfile> profile;
        ASSERT_EQ(item.pdispVal->QueryInterface(&profile), S_OK);
        names.push_back(NameOf(profile));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"2", "Alpha"}));

    // A name is a literal wherever it is looked for.
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"x] or /casperon[@a=1"));
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(u"x] or /casperon[@a=1"))), "x] or /casperon[@a=1");
    ASSERT_EQ(mine->Remove(CComVariant(u"x] or /casperon[@a=1")), S_OK);
    EXPECT_EQ(CountOf(mine), 2);
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 2);
}

TEST_F(Collections, ACopyGetsAFlowOfItsOwn) {
    const std::string flow = AddFlow(true);
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    const auto alpha = ItemOf(mine, CComVariant(u"Alpha"));
    const std::string source = Select(kortaval::testing::FlowsProcess::FlowPath(tessaly::com::toUtf16(flow)));
    for (const char16_t* name : {u"Copy one", u"Copy two"})
        ASSERT_EQ(mine->Copy(alpha, CComBSTR(name), VARIANT_FALSE, CComVariant(u"copies")), S_OK);

    const std::string one = FlowOf("Copy one"), two = FlowOf("Copy two");
    EXPECT_NE(one, flow);
    EXPECT_NE(one, two);
    for (const std::string& id : {one, two}) {
        EXPECT_TRUE(tessaly::com::parseGuid(id)) << id;
        const std::u16string path = FlowPath(tessaly::com::toUtf16(id));
        EXPECT_EQ(Select(path + u"/@progid"), "Kortaval.TestFlow");
        EXPECT_EQ(Select(path + u"/@defaultflow"), "false");
        EXPECT_EQ(Select(path + u"/@deleteonrevoke"), "false");
        EXPECT_EQ(Select(path + u"/count"), "0");
        EXPECT_TRUE(
            std::regex_match(Select(path + u"/@last_used"), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")));
    }
    EXPECT_EQ(Select(kortaval::testing::FlowsProcess::FlowPath(tessaly::com::toUtf16(flow))), source);
    EXPECT_EQ(Select(u"//profile[@name='Copy two']/properties/property[@name='scandir']/value"), "copies");
    EXPECT_TRUE(fs::is_directory(ftpRoot / "copies"));
    EXPECT_EQ(CountOf(mine), 3);

    const std::string before = Xml();
    EXPECT_EQ(mine->Copy(alpha, CComBSTR(u"Copy one"), VARIANT_FALSE, CComVariant()), E_INVALIDARG);
    EXPECT_EQ(Recorded(), (Codes{"0x82151019", "0x82151021"}));
    EXPECT_EQ(mine->Copy(alpha, nullptr, VARIANT_FALSE, CComVariant()), E_INVALIDARG);
    EXPECT_EQ(Recorded(), (Codes{"0x82151020", "0x82151021"}));
    EXPECT_EQ(Xml(), before);
}

TEST_F(Collections, AProfileWithoutFlowIsCopiedWithoutOne) {
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    ASSERT_EQ(
        mine->Copy(ItemOf(mine, CComVariant(u"Alpha")), CComBSTR(u"Beta"), VARIANT_FALSE, CComVariant()),
        S_OK);
    EXPECT_EQ(FlowOf("Beta"), "");
    EXPECT_EQ(CountOf(u"//flows/flow"), 0);
}

TEST_F(Collections, AProfileListedTwiceKeepsItsDataUntilTheLastListingGoes) {
    const std::string flow = AddFlow(true);
    const auto mine = Collection(u"mine");
    const auto second = Collection(u"second");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    const auto alpha = ItemOf(mine, CComVariant(u"Alpha"));
    ASSERT_EQ(second->Add(alpha, VARIANT_FALSE), S_OK);
    EXPECT_EQ(NameOf(ItemOf(second, CComVariant(1))), "Alpha");
    EXPECT_EQ(CountOf(u"//profileitem[@name='Alpha']"), 2);
    EXPECT_EQ(CountOf(u"//profiledata/profile[@name='Alpha']"), 1);
    EXPECT_EQ(second->Add(alpha, VARIANT_FALSE), TLB_QVR_E_ADD_PROF_DUP_NAME);
    EXPECT_EQ(Recorded(), (Codes{"0x82151018"}));

    ASSERT_EQ(mine->Remove(CComVariant(u"Alpha")), S_OK);
    EXPECT_EQ(CountOf(mine), 0);
    EXPECT_EQ(CountOf(u"//profiledata/profile[@name='Alpha']"), 1);
    ASSERT_EQ(second->Remove(CComVariant(1)), S_OK);
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 0);
    EXPECT_EQ(CountOf(FlowPath(tessaly::com::toUtf16(flow))), 1);
    EXPECT_EQ(second->Add(alpha, VARIANT_FALSE), TLB_QVR_E_INVALID_OBJ);
    EXPECT_EQ(Recorded(), (Codes{"0x82150300", "0x82151018"}));
}

TEST_F(Collections, ALinkedCopierProfileHoldsTheProfileUntilItIsDeleted) {
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    const std::string plain = Xml();
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(WithLinkingCopier(plain, "Alpha", "UPDATE")));
    const std::string held = Xml();
    EXPECT_EQ(mine->Remove(CComVariant(u"Alpha")), TLB_QVR_E_REFERENCEEXISTS);
    EXPECT_EQ(Recorded(), (Codes{"0x82150900", "0x8215101b"}));
    EXPECT_EQ(Xml(), held);
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(WithLinkingCopier(plain, "Alpha", "DELETE")));
    EXPECT_EQ(mine->Remove(CComVariant(u"Alpha")), S_OK);
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 0);
}

TEST_F(Collections, RemoveAllLeavesOnlyTheHeldProfile) {
    const auto mine = Collection(u"mine");
    for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"})
        ASSERT_NO_FATAL_FAILURE(NewProfile(mine, name));
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(WithLinkingCopier(Xml(), "Beta", "ADD")));
    EXPECT_EQ(mine->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(mine), 1);
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(1))), "Beta");
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 1);
}

TEST_F(Collections, TheApplicationsSaveIsLoadedBackByANewServer) {
    const std::string flow = AddFlow(true);
    {
        const auto mine = Collection(u"mine");
        ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
        ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Beta"));
    }
    const CComBSTR file(std::string_view((files / "saved.dat").string()));
    ASSERT_EQ(application->Save(CComVariant(file), VARIANT_TRUE), S_OK);
    ASSERT_NO_FATAL_FAILURE(TearDown());
    ASSERT_NO_FATAL_FAILURE(SetUp());
    CComPtr<IPersistFile> persist;
    ASSERT_EQ(application->QueryInterface(&persist), S_OK);
    ASSERT_EQ(persist->Load(file, 0), S_OK);
    const auto mine = Collection(u"mine");
    ASSERT_TRUE(mine);
    EXPECT_EQ(CountOf(mine), 2);
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(2))), "Beta");
    EXPECT_EQ(FlowOf("Alpha"), flow);
}

} // namespace
} // namespace ulvenic::testing
