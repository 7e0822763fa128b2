// The type library as the generated metadata gives it: classes, interfaces, members, dispids, enums.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKInternal_dispatch.h"
#include "XBSDKLib_dispatch.h"
#include "com/guidtext.h"

namespace {

using namespace tessaly::dispatch;
namespace lib = tessaly::dispatch::idl_XBSDKLib;

// Gives the braced, upper-case text form, so that a mismatch prints readable identifiers and the
// tables below can hold plain strings.
std::string guid(const GUID* g) {
    return tessaly::com::formatGuid(*g);
}

// Finds an interface by a linear search through the library. An unknown name records a failure
// that does not stop the test, and the first interface is returned so that the reference stays
// valid. Later checks in that test then run against the wrong interface, so the "no interface"
// message is the one to read first.
const InterfaceInfo& byName(std::string_view name) {
    for (const InterfaceInfo* i : lib::XBSDKLib_library.interfaces) {
        if (i->name == name)
            return *i;
    }
    ADD_FAILURE() << "no interface " << name;
    return *lib::XBSDKLib_library.interfaces[0];
}

TEST(XbsdkMetadata, LibraryHoldsItsClassesAndInterfaces) {
    const LibraryInfo& l = lib::XBSDKLib_library;
    EXPECT_EQ(guid(l.libid), "{C4C0AD51-2114-40A5-B860-8E2963A1DF19}");
    // Both version parts are folded into one number: major 1 and minor 0 give 1 * 10 + 0 = 10.
    EXPECT_EQ((l.major * 10 + l.minor), 10);
    EXPECT_STREQ(l.helpString, "casperon 1.0 Type Library");
    EXPECT_EQ(l.interfaces.size(), 31u);
    EXPECT_EQ(l.coclasses.size(), 24u);
    // The LIBID constant from the header and the identifier inside the metadata are two separate
    // objects, so their contents are compared through the text form.
    EXPECT_EQ(guid(&LIBID_XBSDKLib), guid(l.libid));
}

// The rows stand in the library's own order and are matched by index, not by name. A new interface
// needs its row at the same position, and the count of 31 in the test above changes with it.
TEST(XbsdkMetadata, EveryInterfaceHasItsIdKindAndMemberCount) {
    const struct {
        const char* name;
        const char* iid;
        InterfaceKind kind;
        std::size_t members;
    } table[] = {
        {"IVarnoXBError", "{DCEA948F-C7BB-483C-B223-1301D7DDD1C7}", InterfaceKind::Dual, 6},
        {"IVarnoXBErrors", "{6EED2BDD-3853-4F51-8B2E-54F07B22DEDF}", InterfaceKind::Dual, 4},
        {"IVarnoXBCopier", "{F94C3D2B-D58F-475C-8184-9264104AA223}", InterfaceKind::Dual, 37},
        {"IVarnoXBPropertyBag", "{FCDD3CF9-87C7-447A-BF47-B3218860218D}", InterfaceKind::Dual, 3},
        {"IVarnoXBProfiles", "{E50A6F1B-748D-4E6D-A9CE-9264104A6F1B}", InterfaceKind::Dual, 10},
        {"IVarnoXBProfile", "{F94C3D2B-D58F-475C-8184-9264104AA15F}", InterfaceKind::Dual, 9},
        {"IVarnoXBProperties", "{E50A6F1B-748D-4E6D-A9CE-9264104A0216}", InterfaceKind::Dual, 4},
        {"IVarnoXBProperty", "{F94C3D2B-D58F-475C-8184-603724A8A15F}", InterfaceKind::Dual, 8},
        {"IVarnoXBServices", "{07535EC3-9E49-4BFE-8E06-26FEEB34AF07}", InterfaceKind::Dual, 5},
        {"IVarnoXBService", "{E0BD16EC-C4E2-47EC-BA19-4E41AE357156}", InterfaceKind::Dual, 9},
        {"IVarnoQuarrine", "{1CB9199C-2054-4B29-A589-4A65C8C7A87C}", InterfaceKind::Custom, 18},
        {"IVarnoXBFTPAccount", "{4C72968A-5A2A-4446-86DB-A6E047431958}", InterfaceKind::Dual, 11},
        {"IVarnoXBAdapter", "{E9EDB9CA-675B-4CFE-AB9E-915BBA7C8D73}", InterfaceKind::Dual, 6},
        {"IVarnoCasperon", "{E4FDC5F6-E76A-4C36-8E99-12192A3E1BC0}", InterfaceKind::Dual, 11},
        {"IVarnoXBSnapshot", "{E4FDC5F6-E76A-4C36-8E99-12192A3E1AAA}", InterfaceKind::Dual, 5},
        {"IVarnoXBRegisterInternal", "{96A12DB6-7F7F-4BD8-A5E4-44BD5703F083}", InterfaceKind::Custom, 5},
        {"_IVarnoXBPropertyObjectMarker", "{AF9625C1-977A-40B6-94FD-220970C705E7}", InterfaceKind::Custom, 1},
        {"_IVarnoXBServiceEvents", "{01D74943-7FAC-4137-8C2B-EE5B424C0BB8}", InterfaceKind::DispInterface, 8},
        {"_IVarnoQuarrineEvents", "{664EC2F5-EA90-4334-AACA-01553A24D587}", InterfaceKind::DispInterface, 7},
        {"IVarnoXBCopiers", "{C941DD97-1107-469E-851E-3BE5D82534BC}", InterfaceKind::Dual, 9},
        {"_IVarnoXBCreateableObjectMarker", "{A1A7BE2E-7D66-4B4E-B411-51CC53CCD7B8}", InterfaceKind::Custom,
         0},
        {"_IVarnoXBCopiersEvents", "{DD46C0C0-E5A4-4C77-9BAF-56D256DF53A1}", InterfaceKind::DispInterface, 6},
        {"_IVarnoXBCopierEvents", "{37E84D0E-9281-4DEE-9B8B-B2AA825CD4A2}", InterfaceKind::DispInterface, 10},
        {"IVarnoXBCopierInternal", "{DAC2E7AD-6676-4B61-9878-0D33EDC5E268}", InterfaceKind::Custom, 3},
        {"IVarnoXBFlows", "{454E8F2D-68B1-4B3F-9C8D-AB95BBB05725}", InterfaceKind::Dual, 11},
        {"IVarnoXBFlow", "{1ABDA820-D989-4DA9-95EB-20D4B241424E}", InterfaceKind::Dual, 11},
        {"_IVarnoXBFlowEvents", "{DD860223-1522-4272-B649-77BA8CFEE6D4}", InterfaceKind::DispInterface, 1},
        {"IVarnoXBFTPAccounts", "{9BE84735-E719-4592-B076-847D395866E6}", InterfaceKind::Dual, 7},
        {"IVarnoXBAdapters", "{6618F296-AF4A-4BD7-83C5-6A13E5009CD8}", InterfaceKind::Dual, 5},
        {"_IVarnoXBAdaptersEvents", "{43E1B5ED-120F-4C3A-89DB-4D90AB195313}", InterfaceKind::DispInterface,
         1},
        {"IVarnoXBFTPFilter", "{B92A209A-52C3-48EE-BD0A-06C1FC2A6A16}", InterfaceKind::Dual, 6},
    };
    // Equal sizes are a precondition of the loop, which uses one index for both sequences. The
    // fatal form keeps it from reading past the shorter one.
    ASSERT_EQ(std::size(table), lib::XBSDKLib_library.interfaces.size());
    for (std::size_t k = 0; k < std::size(table); ++k) {
        const auto& row = table[k];
        const InterfaceInfo& info = *lib::XBSDKLib_library.interfaces[k];
        EXPECT_STREQ(info.name, row.name) << "the library's order";
        EXPECT_EQ(guid(info.iid), row.iid) << row.name;
        EXPECT_EQ(info.kind, row.kind) << row.name;
        EXPECT_EQ(info.members.size(), row.members) << row.name;
        // A custom interface follows the three methods of IUnknown, so its own members start at
        // slot 3. Dual and dispatch interfaces count the seven methods of IDispatch, IUnknown's
        // three included, and start at 7.
        EXPECT_EQ(info.firstSlot, row.kind == InterfaceKind::Custom ? 3u : 7u) << row.name;
        // Slots must run without a gap in member order. IVarnoXBCopier, with 37 members from slot
        // 7, therefore ends at slot 7 + 36 = 43.
        for (std::size_t m = 0; m < info.members.size(); ++m)
            EXPECT_EQ(info.members[m].slot, info.firstSlot + m) << row.name << "::" << info.members[m].name;
    }
}

// The accessors of a property share one dispid but take a slot each, as ip does with dispid 0 in
// slots 7 and 8. Alias has its put in slot 14 and its get in slot 15, the reverse of the other
// pairs. Slot order is the binary layout that early-bound callers rely on, so these rows must not
// be sorted or regrouped.
TEST(XbsdkMetadata, CopierMembersInSlotOrderWithAliasPutBeforeGet) {
    using K = MemberKind;
    const struct {
        unsigned slot;
        DISPID dispid;
        MemberKind kind;
        const char* name;
    } expected[] = {
        {7, 0, K::PropGet, "ip"},
        {8, 0, K::PropPut, "ip"},
        {9, 1, K::Method, "GetProfilesFromStorage"},
        {10, 2, K::Method, "Cancel"},
        {11, 3, K::PropGet, "Profiles"},
        {12, 4, K::Method, "SaveProfilesToStorage"},
        {13, 5, K::PropGet, "Name"},
        {14, 6, K::PropPut, "Alias"},
        {15, 6, K::PropGet, "Alias"},
        {16, 7, K::PropGet, "DNSName"},
        {17, 7, K::PropPut, "DNSName"},
        {18, 8, K::PropGet, "PropertiesAsXML"},
        {19, 9, K::PropGet, "Properties"},
        {20, 10, K::PropGet, "Stylesheet"},
        {21, 11, K::PropGet, "Status"},
        {22, 12, K::PropGet, "Autodetected"},
        {23, 13, K::PropGet, "SaveToStorageError"},
        {24, 14, K::PropGet, "DNSPrimary"},
        {25, 15, K::PropGet, "DNSSecondary"},
        {26, 16, K::PropGet, "LogonRequired"},
        {27, 17, K::Method, "Logon"},
        {28, 18, K::PropGet, "Parent"},
        {29, 19, K::PropGet, "ProfilesModified"},
        {30, 20, K::PropGet, "ID"},
        {31, 21, K::PropGet, "ProfilesModifiedCount"},
        {32, 22, K::PropGet, "ProfilesToDel"},
        {33, 23, K::Method, "DeleteProfilesFromMFP"},
        {34, 24, K::PropGet, "ProfilesCountToDel"},
        {35, 25, K::PropGet, "Failcount"},
        {36, 25, K::PropPut, "Failcount"},
        {37, 26, K::PropGet, "FirstFailTime"},
        {38, 26, K::PropPut, "FirstFailTime"},
        {39, 27, K::PropGet, "CurFailTime"},
        {40, 27, K::PropPut, "CurFailTime"},
        {41, 28, K::PropGet, "Blocked"},
        {42, 28, K::PropPut, "Blocked"},
        {43, 29, K::Method, "ValidateCopier"},
    };
    // This metadata is reached through the interface type and not through the library's list, so
    // the test does not depend on byName.
    const auto& members = Metadata<IVarnoXBCopier>::info.members;
    // The table covers slots 7 to 43, which is 37 rows. The check is fatal because the loop
    // indexes both sequences with k.
    ASSERT_EQ(members.size(), std::size(expected));
    for (std::size_t k = 0; k < members.size(); ++k) {
        EXPECT_EQ(members[k].slot, expected[k].slot);
        EXPECT_EQ(members[k].dispid, expected[k].dispid) << expected[k].name;
        EXPECT_EQ(members[k].kind, expected[k].kind) << expected[k].name;
        EXPECT_STREQ(members[k].name, expected[k].name);
    }
}

TEST(XbsdkMetadata, OptionalAndDefaultParameters) {
    // Members are indexed from zero while slots start at 7, so index 2 is the member in slot 9.
    // The name check that follows guards against the index drifting when members are added.
    const MemberInfo& get = Metadata<IVarnoXBCopier>::info.members[2];
    ASSERT_STREQ(get.name, "GetProfilesFromStorage");
    ASSERT_EQ(get.params.size(), 5u);
    // Optional and defaulted are separate properties of a parameter: this one may be left out, yet
    // the metadata records no default value for it.
    EXPECT_TRUE(get.params[0].has(ParamIn | ParamOptional) && !get.params[0].has(ParamHasDefault));
    EXPECT_EQ(get.params[0].vt, VT_VARIANT);
    EXPECT_EQ(get.params[1].defaultValue.integer, qvrProfileType_Desktop);
    // A null interface pointer has a default kind of its own, which keeps it apart from an integer
    // default of zero.
    EXPECT_EQ(get.params[2].defaultValue.kind, DefaultKind::Null);
    // This compares addresses, not contents: the metadata has to point at the very IID object that
    // the header declares.
    EXPECT_EQ(get.params[2].iid, &IID_IVarnoXBPropertyBag);
    EXPECT_EQ(get.params[3].vt, VT_BOOL);
    // VARIANT_TRUE is -1, so a default stored as 1 would fail here.
    EXPECT_EQ(get.params[3].defaultValue.integer, VARIANT_TRUE);
    // The result of the call is itself the last entry in the parameter list, marked as the return
    // value. That is why the size above is 5 although a caller passes at most four arguments.
    EXPECT_TRUE(get.params[4].has(ParamOut | ParamRetVal));

    // Text defaults are kept in a field of their own. Copy's second parameter defaults to the
    // string "0", whereas AddUserDir below has the integer 1.
    const MemberInfo& copy = byName("IVarnoXBProfiles").members[8];
    ASSERT_STREQ(copy.name, "Copy");
    EXPECT_EQ(std::u16string(copy.params[1].defaultValue.text), u"0");
    // Index 5 is slot 12 of IVarnoXBCopier, SaveProfilesToStorage in the slot table above.
    const MemberInfo& save = byName("IVarnoXBCopier").members[5];
    EXPECT_EQ(std::u16string(save.params[1].defaultValue.text), u"");
    const MemberInfo& addDir = byName("IVarnoXBFTPAccount").members[9];
    ASSERT_STREQ(addDir.name, "AddUserDir");
    EXPECT_EQ(addDir.params[2].defaultValue.integer, 1);
}

TEST(XbsdkMetadata, SpecialDispidsFlagsAndResults) {
    // The low word of these dispids is the member's index: index 0 gives 0x60010000 and index 2
    // gives 0x60010002. The high word is 0x6001 for this custom interface and 0x6002 for the dual
    // IVarnoCasperon below.
    const auto& internal = byName("IVarnoXBCopierInternal").members;
    EXPECT_EQ(internal[0].dispid, 0x60010000);
    EXPECT_EQ(internal[2].dispid, 0x60010002);
    const auto& casperon = byName("IVarnoCasperon").members;
    EXPECT_EQ(casperon[8].dispid, 0x60020008);
    // Members 8 and 9 share one dispid, and the next member still takes its own index, 10, as
    // 0x6002000A. Sharing a dispid does not close up the numbering.
    EXPECT_EQ(casperon[9].dispid, 0x60020008);
    EXPECT_EQ(casperon[10].dispid, 0x6002000A);
    for (const char* name : {"IVarnoXBErrors", "IVarnoXBFlows", "IVarnoXBCopiers", "IVarnoXBServices"}) {
        for (const auto& m : byName(name).members) {
            // The equality works in both directions: the enumerator member must be restricted, and
            // no other member of these collections may be.
            EXPECT_EQ(m.dispid == DISPID_NEWENUM, (m.flags & MemberRestricted) != 0)
                << name << "::" << m.name;
        }
    }
    // Indexes are positions in the member list, so inserting a member before one of these moves
    // the check to a different member.
    EXPECT_TRUE(byName("IVarnoXBError").members[4].flags & MemberHidden);
    EXPECT_TRUE(byName("IVarnoXBFlows").members[9].flags & MemberHidden);
    EXPECT_TRUE(byName("IVarnoXBRegisterInternal").flags & InterfaceHidden);
    EXPECT_TRUE(byName("IVarnoXBFTPFilter").flags & InterfaceNonExtensible);
    EXPECT_FALSE(byName("IVarnoQuarrine").flags & InterfaceOleAutomation);

    // Only these three events return nothing.
    const struct {
        const char* iface;
        std::vector<DISPID> voids;
    } events[] = {{"_IVarnoXBCopiersEvents", {4}}, {"_IVarnoXBCopierEvents", {4, 10}},
                  {"_IVarnoXBServiceEvents", {}},  {"_IVarnoQuarrineEvents", {}},
                  {"_IVarnoXBFlowEvents", {}},     {"_IVarnoXBAdaptersEvents", {}}};
    // The dispids of the void events are gathered in member order and compared as a whole list, so
    // an extra, missing or reordered one fails. The rows with an empty list matter as well: they
    // prove that those interfaces have no void event.
    for (const auto& e : events) {
        std::vector<DISPID> voids;
        for (const auto& m : byName(e.iface).members) {
            if (m.result == VT_VOID) {
                voids.push_back(m.dispid);
            } else {
                // An event that is not void must return HRESULT, so a third result type cannot
                // slip in unnoticed.
                EXPECT_EQ(m.result, VT_HRESULT) << e.iface << "::" << m.name;
            }
        }
        EXPECT_EQ(voids, e.voids) << e.iface;
    }
}

// These rows are a sample of the 24 classes: with and without an event source, with a dual or a
// custom default interface, and one that is hidden. An empty source means that the class declares
// no event interface.
TEST(XbsdkMetadata, ClassesWithTheirInterfaces) {
    const struct {
        const char* name;
        const char* clsid;
        bool hidden;
        const char* defaultInterface;
        const char* source;
    } rows[] = {
        {"VarnoCasperon", "{3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C}", false, "IVarnoCasperon", ""},
        {"VarnoXBQuarrine", "{AAAC5B11-EBFD-4F55-8A90-8E7C68B361A6}", false, "IVarnoQuarrine",
         "_IVarnoQuarrineEvents"},
        {"CprCgr", "{144F3B7A-A5DA-4C99-96D6-700E4E888E61}", true, "IVarnoXBCopier", "_IVarnoXBCopierEvents"},
        {"VarnoXBLocalProfiles", "{141938A8-689E-4CE4-ACC7-6662302B6D9D}", false, "IVarnoXBProfiles", ""},
        {"VarnoXBFTPExtFilter", "{6C198283-23EB-4C31-8245-6839F5F3E459}", false, "IVarnoXBFTPFilter", ""},
    };
    for (const auto& r : rows) {
        // The pointer is reset for each row, so a name that is not found cannot pass on the class
        // of the previous row.
        const CoclassInfo* found = nullptr;
        for (const auto& c : lib::XBSDKLib_library.coclasses) {
            if (std::string_view(c.name) == r.name)
                found = &c;
        }
        // A missing class ends the whole test here, since the lines below dereference the pointer.
        // Rows after it are then not checked.
        ASSERT_NE(found, nullptr) << r.name;
        EXPECT_EQ(guid(found->clsid), r.clsid);
        EXPECT_EQ((found->flags & CoclassHidden) != 0, r.hidden) << r.name;
        EXPECT_STREQ(found->defaultInterface, r.defaultInterface);
        EXPECT_STREQ(found->sourceInterface, r.source);
    }
    // VarnoXBCopier and the hidden CprCgr are different classes with different identifiers,
    // although CprCgr has IVarnoXBCopier as its default interface.
    EXPECT_EQ(guid(&CLSID_VarnoXBCopier), "{9F77E8B8-CCAF-4452-85BC-13090C283622}");
}

// These numbers are a contract with callers that were compiled against them or pass them
// late-bound, so renumbering an enumeration breaks those callers without any compile error.
TEST(XbsdkMetadata, EnumerationsKeepTheirValues) {
    EXPECT_EQ(qvrAdapterStatus_Unknown, 999);
    EXPECT_EQ(qvrPropFilterType_LIKE, 16);
    // The three options are separate bits and can be combined: 8 + 32 + 64 gives 104 for a
    // property with all of them.
    EXPECT_EQ(qvrPropOpt_Persistent, 8);
    EXPECT_EQ(qvrPropOpt_Write, 32);
    EXPECT_EQ(qvrPropOpt_Read, 64);
    EXPECT_EQ(qvrHostAddressingMode_DnsName, 1);
    EXPECT_EQ(QVR_EVENTS, 16);
    EXPECT_EQ(ServiceStopped, 1);
    // The cast is needed because codes with the top bit set are negative as signed 32-bit values,
    // while the literals are unsigned. This code has the top bit clear, so SUCCEEDED holds for it
    // despite the E in its name.
    EXPECT_EQ(static_cast<std::uint32_t>(TLB_QVR_E_DEVICE_NOT_TO_BE_VALIDATE_BY_VALIDATOR), 0x4215070Du);
    // The two names differ by a single letter but are separate codes, 0x82150208 and 0x8215020E.
    // Neither can stand in for the other.
    EXPECT_EQ(static_cast<std::uint32_t>(TLB_QVR_E_OUSTANDING_ASYNC), 0x82150208u);
    EXPECT_EQ(static_cast<std::uint32_t>(TLB_QVR_E_OUTSTANDING_ASYNC), 0x8215020Eu);
    EXPECT_EQ(static_cast<std::uint32_t>(TLB_QVR_I_GENERIC_STRING), 0x42152022u);
    EXPECT_EQ(static_cast<std::uint32_t>(TLB_QVR_E_ARRAY_BOUNDS_EXCEEDED), 0x8215202Fu);
}

// These interfaces come from the internal header and are not in the library's list, so they are
// reached through their IID constants and Metadata, not through byName.
TEST(XbsdkMetadata, InternalInterfacesOutsideTheLibrary) {
    EXPECT_EQ(guid(&IID_IVarnoXBClassFactory), "{A44BD27C-9269-4908-AB8B-AB1FD9894D09}");
    EXPECT_EQ(guid(&IID_IVarnoXBNotify), "{78125028-D407-4EBD-B9DD-0A2748608C6D}");
    EXPECT_EQ(guid(&IID_IBusy), "{69FC36B6-BEBE-4F5A-850A-7B1E15A47E9F}");
    // This identifier and the next differ only in their last byte, 47 against 74, so a copying
    // slip between them is easy to miss.
    EXPECT_EQ(guid(&IID__IVarnoXBInternalCopierEvents), "{EC16D179-D29B-4482-A878-A28B45F65A47}");
    EXPECT_EQ(guid(&IID__IVarnoXBInternalCopiersEvents), "{EC16D179-D29B-4482-A878-A28B45F65A74}");
    const auto& factory = Metadata<IVarnoXBClassFactory>::info.members;
    ASSERT_EQ(factory.size(), 2u);
    // The factory's first member sits right after the three methods of IUnknown, as in the custom
    // interfaces of the library.
    EXPECT_EQ(factory[0].slot, 3u);
    EXPECT_EQ(factory[0].params.size(), 7u);
    EXPECT_EQ(Metadata<IVarnoXBNotify>::info.members.size(), 4u);
}

} // namespace
