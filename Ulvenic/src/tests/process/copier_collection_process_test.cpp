// The copier profiles collection of a stand-in copier in Casperon's process: the opcode each operation leaves
// and the notifications the copier gets, in order; what Item, Count and the enumerator show; the refusals of
// the collection's operations; a refused notification and a copier that calls back into the collection while
// it is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "com/enumvariant.h"
#include "copier_profiles_fixture.h"

namespace ulvenic::testing {
namespace {

class CopierCollection : public WithLocalProfile {
protected:
    HRESULT NewOne(const char16_t* name, VARIANT_BOOL save = VARIANT_FALSE,
                   const CComVariant& directory = {}) {
        return profiles->New(CComBSTR(name), qvrProfileType_Desktop, save, directory);
    }
    // How each way of making a profile is called with a name and a save flag.
    HRESULT Make(const std::string& how, const std::string& name, VARIANT_BOOL save) {
        if (how == "New")
            return NewOne(tessaly::com::toUtf16(name).c_str(), save);
        if (how == "Copy")
            return profiles->Copy(local, CComBSTR(std::string_view(name)), save, CComVariant());
        return profiles->Add(local, save);
    }
};

TEST_F(CopierCollection, TheOpcodeTableWithItsNotifications) {
    struct Row {
        const char* how;
        VARIANT_BOOL save;
        const char* opcode;
    };
    // The save flag counts only as VARIANT_TRUE (-1); the flag left out is the IDL's default, VARIANT_FALSE.
    const Row rows[] = {{"New", VARIANT_TRUE, "ADD"},  {"New", 1, "NOOP"},  {"New", VARIANT_FALSE, "NOOP"},
                        {"Add", VARIANT_TRUE, "ADD"},  {"Add", 1, "NOOP"},  {"Add", VARIANT_FALSE, "NOOP"},
                        {"Copy", VARIANT_TRUE, "ADD"}, {"Copy", 1, "NOOP"}, {"Copy", VARIANT_FALSE, "NOOP"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.how) + " " + std::to_string(row.save));
        const std::string name = std::string(row.how) == "Add" ? "Local" : "Made";
        ASSERT_EQ(Make(row.how, name, row.save), S_OK) << ::testing::PrintToString(Recorded());
        EXPECT_EQ(OpcodeOf(name), row.opcode);
        EXPECT_EQ(Events(), "1:" + name + ";");
        // Removed: an ADD goes at once, any other is marked DELETE and hidden.
        ASSERT_EQ(profiles->Remove(CComVariant(tessaly::com::toUtf16(name).c_str())), S_OK);
        EXPECT_EQ(Events(), "3:" + name + ";");
        EXPECT_EQ(CountOf(profiles), 0);
        EXPECT_EQ(OpcodeOf(name), std::string(row.opcode) == "ADD" ? "<none>" : "DELETE");
        // Made again over one marked DELETE: the element is replaced, as an update, whatever the flag.
        if (std::string(row.opcode) == "NOOP") {
            ASSERT_EQ(Make(row.how, name, row.save), S_OK) << ::testing::PrintToString(Recorded());
            EXPECT_EQ(OpcodeOf(name), "UPDATE");
            EXPECT_EQ(Events(), "2:" + name + ";");
            EXPECT_EQ(CountOf(ProfileXPath(name)), 1);
            ASSERT_EQ(profiles->Remove(CComVariant(tessaly::com::toUtf16(name).c_str())), S_OK);
            EXPECT_EQ(Events(), "3:" + name + ";");
        }
        ASSERT_EQ(profiles->RemoveAll(), S_OK);
        EXPECT_EQ(Events(), "");
        // The marked ones are gone from the copier once its driver settles them; here they are taken out.
        const std::string cleaned = [&] {
            std::string xml = Xml();
            const std::string marked = R"(<profile name=")" + name + "\"";
            if (const auto at = xml.find(marked, xml.find("<copiers")); at != std::string::npos)
                xml.erase(at, xml.find("</profile>", at) + 10 - at);
            return xml;
        }();
        RestoreDocument(cleaned);
        EXPECT_EQ(CountOf(ProfileXPath(name)), 0);
        // The document's content is new: so is the local profile's element.
        local = ItemOf(mine, CComVariant(u"Local"));
    }
}

TEST_F(CopierCollection, NewWithoutADirectoryReplacesAVisibleProfileWithOneItIsRefused) {
    ASSERT_EQ(NewOne(u"Made", VARIANT_TRUE), S_OK);
    Events();
    ASSERT_EQ(NewOne(u"Made"), S_OK);
    EXPECT_EQ(OpcodeOf("Made"), "UPDATE");
    EXPECT_EQ(Events(), "2:Made;");
    EXPECT_EQ(CountOf(ProfileXPath("Made")), 1);
    EXPECT_EQ(NewOne(u"Made", VARIANT_TRUE, CComVariant(u"made")), TLB_QVR_E_ADD_PROF_DUP_NAME);
    EXPECT_EQ(Recorded(), (Codes{"0x8215102b"}));
    EXPECT_EQ(Events(), "");
}

TEST_F(CopierCollection, ItemAndCountShowOnlyWhatIsNotMarkedDelete) {
    for (const char16_t* name : {u"One", u"Two", u"1"})
        ASSERT_EQ(NewOne(name), S_OK);
    ASSERT_EQ(profiles->Remove(CComVariant(u"One")), S_OK);
    EXPECT_EQ(CountOf(profiles), 2);
    EXPECT_EQ(NameOf(ItemOf(profiles, CComVariant(1))), "Two");
    EXPECT_EQ(NameOf(ItemOf(profiles, CComVariant(u"1"))), "1");
    EXPECT_EQ(NameOf(ItemOf(profiles, CComVariant(u"  Two "))), "Two");
    CComPtr<IVarnoXBProfile> none;
    EXPECT_EQ(profiles->get_Item(CComVariant(u"One"), &none), TLB_QVR_E_NOTEXIST);
    EXPECT_EQ(profiles->get_Item(CComVariant(u"\t Two"), &none), TLB_QVR_E_NOTEXIST);
    for (const int position : {0, 3}) {
        EXPECT_EQ(profiles->get_Item(CComVariant(position), &none), E_INVALIDARG);
        const auto codes = Recorded();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front(), "0x82151010");
    }
    CComPtr<IUnknown> items;
    ASSERT_EQ(profiles->get__NewEnum(&items), S_OK);
    CComQIPtr<IEnumVARIANT> enumerator(items);
    ASSERT_TRUE(enumerator);
    std::vector<std::string> names;
    for (CComVariant item; enumerator->Next(1, &item, nullptr) == S_OK; item.Clear()) {
        CComQIPtr<IVarnoXBProfile> profile(item.pdispVal);
        names.push_back(NameOf(profile));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Two", "1"}));
}

TEST_F(CopierCollection, AnEmptyCollectionCountsNothingAndEnumeratesNothing) {
    EXPECT_EQ(CountOf(profiles), 0);
    CComPtr<IUnknown> items;
    ASSERT_EQ(profiles->get__NewEnum(&items), S_OK);
    CComQIPtr<IEnumVARIANT> enumerator(items);
    CComVariant item;
    EXPECT_EQ(enumerator->Next(1, &item, nullptr), S_FALSE);
}

TEST_F(CopierCollection, WhatTheOperationsRefuse) {
    ASSERT_EQ(NewOne(u"Made"), S_OK);
    Events();
    const std::string before = Xml();
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT result;
        std::string firstCode;
    };
    const auto other = Profiles(u"other");
    ASSERT_EQ(other->New(CComBSTR(u"Elsewhere"), qvrProfileType_Desktop, VARIANT_FALSE, CComVariant()), S_OK);
    Events(u"other");
    const auto elsewhere = ItemOf(other, CComVariant(u"Elsewhere"));
    const auto made = ItemOf(profiles, CComVariant(u"Made"));
    const Case cases[] = {
        {"37 characters", [&] { return NewOne(u"abcdefghijklmnopqrstuvwxyz0123456789X"); }, E_INVALIDARG,
         "0x82151004"},
        {"a number sign", [&] { return NewOne(u"a#b"); }, E_INVALIDARG, "0x82151004"},
        {"an apostrophe", [&] { return NewOne(u"a'b"); }, E_INVALIDARG, "0x82151004"},
        {"an e-mail profile",
         [&] { return profiles->New(CComBSTR(u"Mail"), qvrProfileType_Email, VARIANT_FALSE, CComVariant()); },
         E_INVALIDARG, "0x80070057"},
        {"Copy without a name", [&] { return profiles->Copy(made, nullptr, VARIANT_FALSE, CComVariant()); },
         TLB_QVR_E_COPPROFS_COPY_NO_NAME, "0x8215102e"},
        {"Copy of another copier's profile",
         [&] { return profiles->Copy(elsewhere, CComBSTR(u"Mine"), VARIANT_FALSE, CComVariant()); },
         E_INVALIDARG, "0x8215102d"},
        {"Add of a copier profile", [&] { return profiles->Add(made, VARIANT_FALSE); }, E_INVALIDARG,
         "0x82151029"},
        {"Add of a name already shown",
         [&] {
             EXPECT_EQ(profiles->Add(local, VARIANT_FALSE), S_OK);
             Events();
             return profiles->Add(local, VARIANT_FALSE);
         },
         TLB_QVR_E_ADD_PROF_DUP_NAME, ""},
        {"Save", [&] { return profiles->Save(CComBSTR(u"x.dat"), VARIANT_TRUE); }, E_NOTIMPL, "0x8215102c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        const auto codes = Recorded();
        if (!c.firstCode.empty()) {
            ASSERT_FALSE(codes.empty());
            EXPECT_EQ(codes.front(), c.firstCode);
        }
        EXPECT_EQ(Events(), "");
    }
}

TEST_F(CopierCollection, ACopierWithoutTheEventsInterfaceLeavesTheDocumentAsItWas) {
    ASSERT_EQ(NewOne(u"Made"), S_OK);
    const auto copier = Copier();
    Steer(copier, "noevents", "true");
    const std::string before = Select(u"//copiers[@name='first']/copier/profiles");
    const auto profilesXml = [&] {
        return CountOf(ProfileXPath("Made") + u"[@opcode='NOOP']");
    };
    EXPECT_EQ(profiles->Remove(CComVariant(u"Made")), TLB_QVR_E_XML_ERR);
    EXPECT_EQ(Recorded(), (Codes{"0x82151035", "0x82151037", "0x8215101b"}));
    EXPECT_EQ(NewOne(u"Other"), TLB_QVR_E_XML_ERR);
    const auto codes = Recorded();
    EXPECT_NE(std::find(codes.begin(), codes.end(), "0x82151035"), codes.end());
    EXPECT_EQ(profilesXml(), 1);
    EXPECT_EQ(CountOf(ProfileXPath("Other")), 0);
}

TEST_F(CopierCollection, ARefusedNotificationKeepsTheOldElement) {
    ASSERT_EQ(NewOne(u"Made"), S_OK);
    ASSERT_EQ(profiles->Remove(CComVariant(u"Made")), S_OK);
    Events();
    const auto copier = Copier();
    Steer(copier, "refuse", "2");
    EXPECT_EQ(NewOne(u"Made", VARIANT_TRUE), TLB_QVR_E_XML_ERR);
    EXPECT_EQ(Events(), "2:Made;");
    EXPECT_EQ(OpcodeOf("Made"), "DELETE");
    EXPECT_EQ(CountOf(ProfileXPath("Made")), 1);
    Steer(copier, "refuse", "3");
    ASSERT_EQ(NewOne(u"Kept"), S_OK);
    Events();
    EXPECT_EQ(profiles->Remove(CComVariant(u"Kept")), TLB_QVR_E_XML_ERR);
    EXPECT_EQ(OpcodeOf("Kept"), "NOOP");
    Steer(copier, "refuse", "1");
    EXPECT_EQ(NewOne(u"Refused"), TLB_QVR_E_XML_ERR);
    EXPECT_EQ(CountOf(ProfileXPath("Refused")), 0);
}

TEST_F(CopierCollection, ACopierThatMakesTheProfileWhileItIsToldLeavesOneElementOfTheName) {
    const auto copier = Copier();
    Steer(copier, "reenter", "1");
    ASSERT_EQ(NewOne(u"Twice"), S_OK) << ::testing::PrintToString(Recorded());
    EXPECT_EQ(Events(), "1:Twice;1:Twice;");
    EXPECT_EQ(CountOf(ProfileXPath("Twice")), 1);
    EXPECT_EQ(OpcodeOf("Twice"), "NOOP");
}

TEST_F(CopierCollection, AScanFolderThatCannotBeMadeFailsNewAndCopyAndAppendsNothing) {
    // A file where the folder would be.
    std::ofstream(ftpRoot / "taken") << "x";
    EXPECT_EQ(NewOne(u"Made", VARIANT_FALSE, CComVariant(u"taken")), E_INVALIDARG);
    EXPECT_EQ(Recorded().front(), "0x82150313");
    ASSERT_EQ(NewOne(u"Made", VARIANT_FALSE, CComVariant(u"made")), S_OK);
    EXPECT_EQ(ValueOf("Made", "scandir"), "made");
    EXPECT_TRUE(std::filesystem::is_directory(ftpRoot / "made"));
    EXPECT_EQ(CountOf(ProfileXPath("Made")), 1);
    EXPECT_EQ(profiles->Copy(local, CComBSTR(u"Copied"), VARIANT_FALSE, CComVariant(u"taken")), E_INVALIDARG);
    EXPECT_EQ(CountOf(ProfileXPath("Copied")), 0);
}

TEST_F(CopierCollection, TheParentIsTheCopier) {
    CComPtr<IDispatch> parent;
    ASSERT_EQ(profiles->get_Parent(&parent), S_OK);
    CComQIPtr<IVarnoXBCopier> copier(parent);
    EXPECT_TRUE(copier);
    EXPECT_EQ(profiles->get_Parent(nullptr), E_POINTER);
}

} // namespace
} // namespace ulvenic::testing
