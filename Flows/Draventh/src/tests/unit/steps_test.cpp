// The options the three steps take and answer, with their types, defaults and the web-upgrade install.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/comvariant.h"
#include "framework/registry_string.h"
#include "steps/image_step.h"
#include "steps/launch_pgm.h"
#include "steps/move_to_folder.h"

namespace draventh {
namespace {

using tessaly::com::view;

// Reads one option and checks the result code, which may be an expected refusal. A mismatch is
// recorded under the option's name without ending the test, so the caller's own checks still run
// on the returned variant.
CComVariant Get(CQVRFlowStep& step, std::u16string_view name, HRESULT expected = S_OK) {
    CComVariant value;
    EXPECT_EQ(step.GetOption(name, &value), expected) << tessaly::com::toUtf8(name);
    return value;
}

// The type is checked before bstrVal is read, since that member of the union is a string only for
// VT_BSTR. Another type gives a marker text, so the caller's comparison fails as well.
std::u16string Text(const CComVariant& value) {
    EXPECT_EQ(value.vt, VT_BSTR);
    return value.vt == VT_BSTR ? std::u16string(view(value.bstrVal)) : u"<no text>";
}

// A failed ASSERT returns from this function only, so tests call it inside ASSERT_NO_FATAL_FAILURE
// to stop as well. RegCreateKeyEx opens a key that already exists, which lets one test call this
// several times with different values.
void SetWebUpgrade(const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VarnoLabs\\Ferravel\\QVR", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\VarnoLabs\\Ferravel\\QVR",
                                         "WebUpgrade", value));
}

class Steps : public ::testing::Test {
protected:
    // Clears the key before each test, so that a WebUpgrade value written by an earlier test does
    // not change how this one's steps behave. The result is ignored because the key may not be
    // there yet.
    void SetUp() override { RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VarnoLabs\\Ferravel\\QVR"); }
};

TEST_F(Steps, TheImageStepTakesBooleansAsVtBoolOrVtIntAndTheQualityAsANumber) {
    CQVRImageStep image;
    for (const char16_t* name : {u"Despeckle", u"Straighten", u"AutoCrop", u"Compress", u"ShowICTProgress",
                                 u"Metadata/EmbedMetadata", u"Metadata/DeleteMetadata"}) {
        const CComVariant initial = Get(image, name);
        EXPECT_EQ(initial.vt, VT_BOOL);
        EXPECT_EQ(initial.boolVal, VARIANT_FALSE);
        EXPECT_EQ(image.SetOption(name, CComVariant(true)), S_OK);
        EXPECT_EQ(Get(image, name).boolVal, VARIANT_TRUE);
        // The option was VARIANT_TRUE just before, so reading VARIANT_FALSE shows that 1 was
        // stored as false and not merely ignored.
        EXPECT_EQ(image.SetOption(name, CComVariant(1, VT_INT)), S_OK) << "TRUE is only -1";
        EXPECT_EQ(Get(image, name).boolVal, VARIANT_FALSE);
        EXPECT_EQ(image.SetOption(name, CComVariant(-1, VT_INT)), S_OK);
        EXPECT_EQ(Get(image, name).boolVal, VARIANT_TRUE);
        // This holds the same number as the VT_INT accepted above, so the refusal rests on the
        // type alone.
        EXPECT_EQ(image.SetOption(name, CComVariant(-1)), E_INVALIDARG) << "VT_I4";
        EXPECT_EQ(image.SetOption(name, CComVariant(u"-1")), E_INVALIDARG);
    }
    EXPECT_EQ(image.SetOption(u"QFactor", CComVariant(80, VT_INT)), S_OK);
    const CComVariant quality = Get(image, u"QFactor");
    EXPECT_EQ(quality.vt, VT_INT);
    EXPECT_EQ(quality.intVal, 80);
    EXPECT_EQ(image.SetOption(u"QFactor", CComVariant(true)), E_INVALIDARG);
    // Names must match whole and in case. A lower-case name, an added prefix, a bare group name
    // and an empty name are refused by the setter and the getter alike.
    for (const char16_t* other : {u"despeckle", u"Image/Despeckle", u"Metadata", u""}) {
        EXPECT_EQ(image.SetOption(other, CComVariant(true)), E_INVALIDARG);
        Get(image, other, E_INVALIDARG);
    }
    EXPECT_EQ(image.ShowDialog(0), E_NOTIMPL);
}

TEST_F(Steps, OnAWebUpgradeInstallCompressionAndMetadataStayOff) {
    ASSERT_NO_FATAL_FAILURE(SetWebUpgrade("YeS"));
    CQVRImageStep image;
    // The setter answers S_OK although the value is not kept: 80 goes in and 35 comes out. The
    // result code does not tell a caller that the install overrode the option.
    ASSERT_EQ(image.SetOption(u"QFactor", CComVariant(80, VT_INT)), S_OK);
    EXPECT_EQ(Get(image, u"QFactor").intVal, 35);
    for (const char16_t* forced :
         {u"Compress", u"ShowICTProgress", u"Metadata/EmbedMetadata", u"Metadata/DeleteMetadata"}) {
        ASSERT_EQ(image.SetOption(forced, CComVariant(true)), S_OK);
        EXPECT_EQ(Get(image, forced).boolVal, VARIANT_FALSE) << tessaly::com::toUtf8(forced);
    }
    // These options work as on any other install, which shows that the restriction covers chosen
    // options and not every boolean.
    for (const char16_t* kept : {u"Despeckle", u"Straighten", u"AutoCrop"}) {
        ASSERT_EQ(image.SetOption(kept, CComVariant(true)), S_OK);
        EXPECT_EQ(Get(image, kept).boolVal, VARIANT_TRUE) << tessaly::com::toUtf8(kept);
    }
    // The install is read once, when the step is made.
    ASSERT_NO_FATAL_FAILURE(SetWebUpgrade("no"));
    ASSERT_EQ(image.SetOption(u"Compress", CComVariant(true)), S_OK);
    EXPECT_EQ(Get(image, u"Compress").boolVal, VARIANT_FALSE);
}

TEST_F(Steps, OnlyYesInAnyCaseMakesAWebUpgradeInstall) {
    // Besides yes, the values are near misses (one letter more, one less), an empty text and other
    // common ways to say true.
    for (const char* value : {"yes", "", "yess", "ye", "1", "true"}) {
        ASSERT_NO_FATAL_FAILURE(SetWebUpgrade(value));
        // A fresh step is needed for each value, because a step keeps the install it found when it
        // was made.
        CQVRImageStep image;
        ASSERT_EQ(image.SetOption(u"QFactor", CComVariant(80, VT_INT)), S_OK);
        // The string_view compares the characters; == on the two const char pointers would compare
        // addresses.
        EXPECT_EQ(Get(image, u"QFactor").intVal, std::string_view(value) == "yes" ? 35 : 80) << value;
    }
}

TEST_F(Steps, TheMoveStepKeepsItsFolderAndWhetherToKeepACopy) {
    CQVRMoveToFolder move;
    EXPECT_EQ(Text(Get(move, u"TargetPath")), u"");
    EXPECT_EQ(Text(Get(move, u"NewFilePath")), u"");
    EXPECT_EQ(move.SetOption(u"TargetPath", CComVariant(u"/scans")), S_OK);
    EXPECT_EQ(Text(Get(move, u"TargetPath")), u"/scans");
    EXPECT_EQ(move.SetOption(u"KeepCopy", CComVariant(true)), S_OK);
    EXPECT_EQ(move.SetOption(u"KeepCopy", CComVariant(1)), E_INVALIDARG);
    EXPECT_EQ(move.SetOption(u"TargetPath", CComVariant(1)), E_INVALIDARG);
    // The two options are one-way: NewFilePath can be read but not set, while KeepCopy can be set
    // but not read back.
    EXPECT_EQ(move.SetOption(u"NewFilePath", CComVariant(u"/x")), E_INVALIDARG);
    Get(move, u"KeepCopy", E_INVALIDARG);
    EXPECT_EQ(move.ShowDialog(0), E_NOTIMPL);
}

TEST_F(Steps, TheLaunchStepDefaultsItsArgumentTypeAndCommandLine) {
    CQVRLaunchPgm launch;
    EXPECT_EQ(Text(Get(launch, u"AppPath")), u"");
    EXPECT_EQ(Text(Get(launch, u"CmdArg")), u"<image>") << "nothing stored, type 0";
    const CComVariant type = Get(launch, u"CmdArgType");
    EXPECT_EQ(type.vt, VT_I4);
    EXPECT_EQ(type.lVal, 1) << "0 reads as 1";
    // Pairs an argument type with the command line that CmdArg gives while none has been stored.
    struct Default {
        LONG type;
        std::u16string_view command;
    };
    // The loop has to run before CmdArg is first written, since a stored text takes the place of
    // these defaults.
    for (const Default& d :
         {Default{1, u"<image>"}, Default{2, u"<text>"}, Default{4, u""}, Default{7, u""}}) {
        ASSERT_EQ(launch.SetOption(u"CmdArgType", CComVariant(d.type)), S_OK);
        EXPECT_EQ(Text(Get(launch, u"CmdArg")), d.command) << d.type;
        EXPECT_EQ(Get(launch, u"CmdArgType").lVal, d.type);
    }
    // The type is still 7 from the last pass of the loop, whose default is empty, so the text read
    // back can only be the stored one.
    ASSERT_EQ(launch.SetOption(u"CmdArg", CComVariant(u"-o <image>")), S_OK);
    EXPECT_EQ(Text(Get(launch, u"CmdArg")), u"-o <image>");
    ASSERT_EQ(launch.SetOption(u"AppPath", CComVariant(u"/usr/bin/viewer")), S_OK);
    EXPECT_EQ(Text(Get(launch, u"AppPath")), u"/usr/bin/viewer");
    EXPECT_EQ(launch.SetOption(u"FileType", CComVariant(3, VT_INT)), S_OK);
    EXPECT_EQ(launch.SetOption(u"FileType", CComVariant(u"3")), S_OK) << "another type is ignored";
    Get(launch, u"FileType", E_INVALIDARG);
    // CmdArgType is stricter than FileType: 2 is a type it takes as VT_I4, yet as VT_INT it is
    // refused.
    EXPECT_EQ(launch.SetOption(u"CmdArgType", CComVariant(2, VT_INT)), E_INVALIDARG);
    EXPECT_EQ(launch.SetOption(u"AppPath", CComVariant(true)), E_INVALIDARG);
    EXPECT_EQ(launch.SetOption(u"Other", CComVariant(u"x")), E_INVALIDARG);
    EXPECT_EQ(launch.ShowDialog(0), E_NOTIMPL);
}

} // namespace
} // namespace draventh
