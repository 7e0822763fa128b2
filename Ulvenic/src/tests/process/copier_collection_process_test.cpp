// The copier profiles collection of a stand-in copier in Casperon's process: the opcode each operation leaves
// and the notifications the copier gets, in order; what Item, Count and the enumerator show; the refusals of
// the collection's operations; a refused notification and a copier that calls back into the collection while
// it is told.
#include <gtest/gtest.h>

#include "copier_profiles_fixture.h"

namespace ulvenic::testing {
namespace {

using CopierCollection = CopierProfilesProcess;

TEST_F(CopierCollection, OpcodesAndNotificationsOfNewAddAndCopy) {
    const std::string flow = AddFlow(true);
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Local"));
    const auto local = ItemOf(mine, CComVariant(u"Local"));
    const auto profiles = Profiles();
    ASSERT_TRUE(profiles);
    struct Row {
        const char* name;
        VARIANT_BOOL save;
        const char* opcode;
    };
    // The save flag counts only as VARIANT_TRUE; "absent" is the IDL's default, VARIANT_FALSE.
    for (const Row row : {Row{"New saved", VARIANT_TRUE, "ADD"}, Row{"New one", 1, "NOOP"},
                          Row{"New absent", VARIANT_FALSE, "NOOP"}}) {
        ASSERT_EQ(profiles->New(CComBSTR(std::string_view(row.name)), qvrProfileType_Desktop, row.save,
                                CComVariant()),
                  S_OK)
            << ::testing::PrintToString(Recorded());
        EXPECT_EQ(OpcodeOf(row.name), row.opcode) << row.name;
        EXPECT_EQ(Events(), std::string("1:") + row.name + ";");
    }
    for (const auto& [save, opcode] : {std::pair{VARIANT_TRUE, "ADD"}, std::pair{VARIANT_BOOL(1), "NOOP"},
                                       std::pair{VARIANT_FALSE, "NOOP"}}) {
        ASSERT_EQ(profiles->Copy(local, CComBSTR(u"Copied"), save, CComVariant()), S_OK)
            << ::testing::PrintToString(Recorded());
        EXPECT_EQ(OpcodeOf("Copied"), opcode);
        EXPECT_EQ(Events(), "1:Copied;");
        ASSERT_EQ(profiles->Remove(CComVariant(u"Copied")), S_OK);
        EXPECT_EQ(Events(), "3:Copied;");
        ASSERT_EQ(profiles->Add(local, save), S_OK) << ::testing::PrintToString(Recorded());
        // A name marked DELETE is replaced by the new element, as an update.
        const std::string expected = std::string(opcode) == "ADD" ? "1:Local;" : "1:Local;";
        EXPECT_EQ(Events(), expected);
        EXPECT_EQ(OpcodeOf("Local"), opcode);
        ASSERT_EQ(profiles->Remove(CComVariant(u"Local")), S_OK);
        EXPECT_EQ(Events(), "3:Local;");
        if (std::string(opcode) == "NOOP") {
            EXPECT_EQ(OpcodeOf("Local"), "DELETE");
            ASSERT_EQ(profiles->Add(local, VARIANT_TRUE), S_OK);
            EXPECT_EQ(OpcodeOf("Local"), "UPDATE");
            EXPECT_EQ(Events(), "2:Local;");
            EXPECT_EQ(CountOf(ProfileXPath("Local")), 1);
            ASSERT_EQ(profiles->Remove(CComVariant(u"Local")), S_OK);
            EXPECT_EQ(Events(), "3:Local;");
        }
        ASSERT_EQ(profiles->RemoveAll(), S_OK);
        Events();
        RestoreDocument(Xml());
    }
}

} // namespace
} // namespace ulvenic::testing
