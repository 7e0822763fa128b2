// Linked copier profiles in Casperon's process: what Add links, the local profile's flow change reaching
// every linked profile, copies of linked and embedded profiles with their flow tokens, the unlink through
// the opcode rows, an unlink whose copy cannot be made, and a write of a LINKED property.
#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "copier_profiles_fixture.h"

namespace ulvenic::testing {
namespace {

// Turns the keyword that OpcodeOf reads from the document into the value put_Opcode takes. Any
// word but ADD and UPDATE gives Noop, so a misspelt one would go unnoticed.
QvrProfileOpcode OpcodeFor(std::string_view keyword) {
    return keyword == "ADD"      ? qvrProfileOpcode_Add
           : keyword == "UPDATE" ? qvrProfileOpcode_Upd
                                 : qvrProfileOpcode_Noop;
}

class LinkedProfiles : public WithLocalProfile {
protected:
    // Fetches a property by name through the profile's collection. A failed step is reported as a
    // test failure and leaves the pointer null, which callers can check before using it.
    static CComPtr<IVarnoXBProperty> PropertyOf(IVarnoXBProfile* profile, const char16_t* name) {
        CComPtr<IVarnoXBProperties> properties;
        EXPECT_EQ(profile->get_Properties(&properties), S_OK);
        CComPtr<IVarnoXBProperty> property;
        if (properties) {
            EXPECT_EQ(properties->get_Item(CComVariant(name), &property), S_OK);
        }
        return property;
    }
    // Points the local profile's flow at a new flow; its id.
    void SetLocalFlow(std::string& id) {
        CComPtr<IVarnoXBFlow> target;
        ASSERT_EQ(New(target), S_OK);
        id = tessaly::com::toUtf8(IdOf(target));
        const auto property = PropertyOf(local, u"flow");
        ASSERT_TRUE(property);
        // The flow property takes the flow object as an IDispatch, not its id as text.
        ASSERT_EQ(property->put_Value(CComVariant(static_cast<IDispatch*>(target.p))), S_OK)
            << ::testing::PrintToString(Recorded());
    }
    std::string Directory(const std::string& profile, const char16_t* copier = u"first") {
        return ValueOf(profile, "directory", copier);
    }
    // The instruction expected for a flow id. An embedded profile holds its own flow's id there, a
    // linked one that of its local profile.
    std::string Instruction(const std::string& flowId) const {
        return "uri:scan/qvr@@f=" + flowId + "@h=" + kHostId;
    }
};

TEST_F(LinkedProfiles, AddLinksTheLocalProfileAndTakesItsFlow) {
    ASSERT_EQ(profiles->Add(local, VARIANT_TRUE), S_OK) << ::testing::PrintToString(Recorded());
    EXPECT_EQ(ValueOf("Local", "link"), "Local");
    // In a linked profile the objectref is filled in with the local profile's name, while "%id%"
    // stays as a placeholder in the stored text.
    EXPECT_EQ(Select(ValueXPath("Local", "initial") + u"/@objectref"),
              "/casperon/profiledata/profile[@name='Local']/properties/property[@name='%id%']");
    // No linked property may keep the name placeholder, for its reference would then lead to no
    // profile.
    EXPECT_EQ(CountOf(ProfileXPath("Local") +
                      u"/properties/property[@access='LINKED']/value[contains(@objectref, "
                      u"'%name%')]"),
              0);
    EXPECT_EQ(Directory("Local"), Instruction(flow));
    // The linked values show the local profile's.
    const auto linked = ItemOf(profiles, CComVariant(u"Local"));
    CComVariant service;
    ASSERT_EQ(PropertyOf(linked, u"transfer_service")->get_Value(&service), S_OK);
    // Reading through the link yields the service as an object, just as the local profile's own
    // property holds it.
    EXPECT_EQ(service.vt, VT_DISPATCH);
    EXPECT_EQ(CountOf(u"/casperon/flows/flow"), 1) << "a linked profile shares the local flow";
}

// The second argument of Add and New decides the opcode at the start: VARIANT_FALSE gives NOOP,
// VARIANT_TRUE gives ADD. Both states are needed here, because a changed flow turns NOOP into
// UPDATE but leaves ADD as it is.
TEST_F(LinkedProfiles, ALocalFlowChangeReachesEveryLinkedProfile) {
    ASSERT_EQ(profiles->Add(local, VARIANT_FALSE), S_OK);
    const auto second = Profiles(u"second");
    ASSERT_EQ(second->Add(local, VARIANT_TRUE), S_OK);
    ASSERT_EQ(profiles->New(CComBSTR(u"Own"), qvrProfileType_Desktop, VARIANT_FALSE, CComVariant()), S_OK);
    EXPECT_EQ(OpcodeOf("Local"), "NOOP");
    EXPECT_EQ(OpcodeOf("Local", u"second"), "ADD");
    std::string other;
    ASSERT_NO_FATAL_FAILURE(SetLocalFlow(other));
    EXPECT_EQ(Directory("Local"), Instruction(other));
    EXPECT_EQ(Directory("Local", u"second"), Instruction(other));
    EXPECT_EQ(OpcodeOf("Local"), "UPDATE");
    EXPECT_EQ(OpcodeOf("Local", u"second"), "ADD");
    // "Own" was made with the same default flow that the local profile had until now. A change
    // that went by flow id instead of by link would reach it too and show here.
    EXPECT_EQ(Directory("Own"), Instruction(flow)) << "an embedded profile keeps its own flow";
    EXPECT_EQ(OpcodeOf("Own"), "NOOP");
}

// The copy of a linked profile is linked again and adds no flow. Copies of an embedded and of a
// local profile are embedded, each with a new flow, and their instruction must name that flow and
// not the source's.
TEST_F(LinkedProfiles, CopiesOfALinkedAndOfAnEmbeddedProfile) {
    ASSERT_EQ(profiles->Add(local, VARIANT_FALSE), S_OK);
    ASSERT_EQ(profiles->New(CComBSTR(u"Own"), qvrProfileType_Desktop, VARIANT_FALSE, CComVariant()), S_OK);
    const auto linked = ItemOf(profiles, CComVariant(u"Local"));
    const auto own = ItemOf(profiles, CComVariant(u"Own"));
    ASSERT_EQ(profiles->Copy(linked, CComBSTR(u"Linked copy"), VARIANT_FALSE, CComVariant()), S_OK)
        << ::testing::PrintToString(Recorded());
    EXPECT_EQ(ValueOf("Linked copy", "link"), "Local");
    EXPECT_EQ(Directory("Linked copy"), Instruction(flow)) << "the token holds the local profile's flow";
    // Counted before the next copy, which adds a flow of its own.
    EXPECT_EQ(CountOf(u"/casperon/flows/flow"), 1);
    ASSERT_EQ(profiles->Copy(own, CComBSTR(u"Own copy"), VARIANT_FALSE, CComVariant()), S_OK);
    const std::string copied = ValueOf("Own copy", "flow");
    EXPECT_NE(copied, flow);
    EXPECT_EQ(CountOf(u"/casperon/flows/flow[@id='" + tessaly::com::toUtf16(copied) + u"']"), 1);
    EXPECT_EQ(Directory("Own copy"), Instruction(copied));
    // A local profile copied in is embedded, with a flow of its own.
    ASSERT_EQ(profiles->Copy(local, CComBSTR(u"Local copy"), VARIANT_FALSE, CComVariant()), S_OK);
    EXPECT_EQ(CountOf(ProfileXPath("Local copy") + u"/properties/property[@name='link']"), 0);
    const std::string localCopy = ValueOf("Local copy", "flow");
    EXPECT_NE(localCopy, flow);
    EXPECT_EQ(Directory("Local copy"), Instruction(localCopy));
}

// Whatever the opcode was, the unlinked profile keeps name and place, loses the link and all
// LINKED properties, and gets its own flow, host and instruction. NOOP becomes UPDATE, while ADD
// and UPDATE stay.
TEST_F(LinkedProfiles, AnUnlinkMakesAnEmbeddedCopyThroughTheOpcodeRows) {
    struct Row {
        const char* before;
        const char* after;
    };
    for (const Row row : {Row{"NOOP", "UPDATE"}, Row{"ADD", "ADD"}, Row{"UPDATE", "UPDATE"}}) {
        SCOPED_TRACE(row.before);
        ASSERT_EQ(profiles->Add(local, VARIANT_FALSE), S_OK) << ::testing::PrintToString(Recorded());
        auto linked = ItemOf(profiles, CComVariant(u"Local"));
        ASSERT_EQ(linked->put_Opcode(OpcodeFor(row.before)), S_OK);
        // Drops the notifications of the steps so far, so that the check below sees those of the
        // unlink alone.
        Events();
        const auto link = PropertyOf(linked, u"link");
        // An empty variant written to the link is the request to unlink.
        ASSERT_EQ(link->put_Value(CComVariant()), S_OK) << ::testing::PrintToString(Recorded());
        // The order matters: the notification of type 3 comes first, then one of type 1, the type
        // that New causes as well.
        EXPECT_EQ(Events(), "3:Local;1:Local;");
        EXPECT_EQ(CountOf(ProfileXPath("Local")), 1);
        EXPECT_EQ(CountOf(ProfileXPath("Local") + u"/properties/property[@name='link']"), 0);
        EXPECT_EQ(CountOf(ProfileXPath("Local") + u"/properties/property[@access='LINKED']"), 0);
        EXPECT_EQ(OpcodeOf("Local"), row.after);
        const std::string own = ValueOf("Local", "flow");
        EXPECT_NE(own, flow);
        EXPECT_EQ(CountOf(u"/casperon/flows/flow[@id='" + tessaly::com::toUtf16(own) + u"']"), 1);
        EXPECT_EQ(Directory("Local"), Instruction(own));
        EXPECT_EQ(ValueOf("Local", "host"), kHostIp);
        // The object that was linked now shows the embedded profile.
        EXPECT_EQ(PropertyOf(linked, u"initial")->put_Value(CComVariant(u"Q")), S_OK);
        ASSERT_EQ(profiles->Remove(CComVariant(u"Local")), S_OK);
        std::string xml = Xml();
        // The search begins at the copiers element, to pass over a local profile of the same name
        // earlier in the text. The element may remain after Remove, and the next round adds the
        // same name again, so it is cut out here if it is still there.
        const auto at = xml.find(R"(<profile name="Local")", xml.find("<copiers"));
        if (at != std::string::npos)
            xml.erase(at, xml.find("</profile>", at) + 10 - at);
        RestoreDocument(xml);
        // The document has been replaced, so the local profile is fetched anew for the next round.
        local = ItemOf(mine, CComVariant(u"Local"));
        Events();
    }
}

// Two failures at different points: first the embedded copy cannot be made, then the copier
// refuses a notification. Both must leave the profile linked, as if nothing had been asked.
TEST_F(LinkedProfiles, AnUnlinkWhoseCopyCannotBeMadeLeavesTheLinkedProfile) {
    ASSERT_EQ(profiles->Add(local, VARIANT_FALSE), S_OK);
    const auto linked = ItemOf(profiles, CComVariant(u"Local"));
    Events();
    const std::string before = Select(ProfileXPath("Local"));
    const std::string whole = Xml();
    Steer(Copier(), "templates", "gone");
    EXPECT_EQ(PropertyOf(linked, u"link")->put_Value(CComVariant()), E_INVALIDARG);
    // The copy fails before the copier hears of anything, and the flow count below shows that no
    // copied flow is left over.
    EXPECT_EQ(Events(), "");
    EXPECT_EQ(ValueOf("Local", "link"), "Local");
    EXPECT_EQ(OpcodeOf("Local"), "NOOP");
    EXPECT_EQ(CountOf(u"/casperon/flows/flow"), 1);
    // A refused notification puts the link back as well.
    Steer(Copier(), "templates", "");
    // Refuses the notification of type 3, the first of the two that an unlink sends.
    Steer(Copier(), "refuse", "3");
    EXPECT_EQ(PropertyOf(linked, u"link")->put_Value(CComVariant()), E_FAIL);
    EXPECT_EQ(ValueOf("Local", "link"), "Local");
    // All four LINKED properties are back, not just the link itself.
    EXPECT_EQ(CountOf(ProfileXPath("Local") + u"/properties/property[@access='LINKED']"), 4);
}

TEST_F(LinkedProfiles, LinkedPropertiesAreReadOnlyAndTheLinkTakesOnlyEmpty) {
    ASSERT_EQ(profiles->Add(local, VARIANT_FALSE), S_OK);
    const auto linked = ItemOf(profiles, CComVariant(u"Local"));
    const std::string initial = ValueOf("Local", "initial");
    // The caller of put_Value gets the general E_INVALIDARG. The particular reason,
    // TLB_QVR_E_PROPLINKED, shows when the profile is asked directly through IVarnoXBNotify, as
    // below.
    EXPECT_EQ(PropertyOf(linked, u"initial")->put_Value(CComVariant(u"Z")), E_INVALIDARG);
    EXPECT_EQ(ValueOf("Local", "initial"), initial);
    CComQIPtr<IVarnoXBNotify> notify(linked);
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->OnBeforeChange(CComBSTR(u"initial"), CComVariant(u"Z")), TLB_QVR_E_PROPLINKED);
    // A link cannot be pointed at another local profile; it can be emptied and nothing else.
    EXPECT_EQ(notify->OnBeforeChange(CComBSTR(u"link"), CComVariant(u"Other")), E_INVALIDARG);
    // An embedded profile has nothing to unlink.
    ASSERT_EQ(profiles->New(CComBSTR(u"Own"), qvrProfileType_Desktop, VARIANT_FALSE, CComVariant()), S_OK);
    CComQIPtr<IVarnoXBNotify> own(ItemOf(profiles, CComVariant(u"Own")));
    EXPECT_EQ(own->OnBeforeChange(CComBSTR(u"link"), CComVariant()), TLB_QVR_E_UNLINK_NONLINK);
    EXPECT_EQ(Recorded(), (Codes{"0x82150301"}));
    // Refused writes must not mark the profile as changed.
    EXPECT_EQ(OpcodeOf("Local"), "NOOP");
}

} // namespace
} // namespace ulvenic::testing
