// The flow token of a new copier profile's scan directory instruction, written by a copier profiles
// collection of this process: a flow id replaces the token, and no flow id is refused with the step's report.
#include <gtest/gtest.h>

#include "copier_profiles/copier_profiles.h"
#include "framework/class_factory.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

// Holds a copier profiles collection on a document with one profile, whose instruction starts with
// an empty f token before a filled h token. The h token shows whether its neighbour's change
// spills over.
class FlowToken : public UlvenicTest {
protected:
    void SetUp() override {
        // The base set-up comes first, as Load and root are used right after it.
        UlvenicTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Load(
            R"(<casperon version="3.2.10.0"><copiers><copier><profiles><profile name="P" opcode="ADD"><properties>)"
            R"(<property name="directory" type="STRING"><value>uri:scan/qvr@@f=@h=0A0B</value></property>)"
            "</properties></profile></profiles></copier></copiers></casperon>"));
        ASSERT_EQ(QVR::CXBClassFactory<CVarnoXBCopierProfiles>::CreateXBObject(
                      root, CComBSTR(u"/casperon/copiers/copier/profiles"), nullptr, FALSE,
                      IID_IVarnoXBProfiles, reinterpret_cast<void**>(&profiles)),
                  S_OK);
        ASSERT_EQ(root->selectSingleNode(CComBSTR(u"//profile"), &profile), S_OK);
    }
    void TearDown() override {
        // The DOM node and the collection are let go before the base class tears down what they
        // were made from.
        profile.Release();
        profiles.Release();
        UlvenicTest::TearDown();
    }
    // The downcast holds because the class factory in SetUp made exactly this class in this
    // process; it gives the tests SetDirectoryFlowId.
    CVarnoXBCopierProfiles& Collection() { return *static_cast<CVarnoXBCopierProfiles*>(profiles.p); }

    CComPtr<IVarnoXBProfiles> profiles;
    CComPtr<IXMLDOMNode> profile;
};

TEST_F(FlowToken, AFlowIdReplacesTheToken) {
    ASSERT_TRUE(Collection().SetDirectoryFlowId(profile, CComBSTR(u"{F1}")));
    EXPECT_EQ(Xml("//property[@name='directory']/value"), "<value>uri:scan/qvr@@f={F1}@h=0A0B</value>");
    // The second id meets a filled token: {F1} has to give way to {F2}, with no second f token
    // added.
    ASSERT_TRUE(Collection().SetDirectoryFlowId(profile, CComBSTR(u"{F2}")));
    EXPECT_EQ(Xml("//property[@name='directory']/value"), "<value>uri:scan/qvr@@f={F2}@h=0A0B</value>");
}

TEST_F(FlowToken, NoFlowIdIsRefusedAndChangesNothing) {
    // Detach hands the empty string over to the loop, which frees it at the end of each pass;
    // SysFreeString accepts the null one.
    for (BSTR id : {static_cast<BSTR>(nullptr), CComBSTR(u"").Detach()}) {
        EXPECT_FALSE(Collection().SetDirectoryFlowId(profile, id));
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151033"}));
        SysFreeString(id);
    }
    // A missing profile with a good id is refused with the same code as a missing id.
    EXPECT_FALSE(Collection().SetDirectoryFlowId(nullptr, CComBSTR(u"{F1}")));
    EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x82151033"}));
    // The f token is still the empty one that SetUp loaded.
    EXPECT_EQ(Xml("//property[@name='directory']/value"), "<value>uri:scan/qvr@@f=@h=0A0B</value>");
}

} // namespace
} // namespace ulvenic::testing
