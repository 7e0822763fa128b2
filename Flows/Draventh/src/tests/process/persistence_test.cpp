// The options of legacy flows saved into the application data file through the flows collection and
// Casperon's Save, as other programs read that file, and loaded again by fresh processes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "com/bstr.h"
#include "com/persist.h"
#include "draventh_fixture.h"
#include "testsupport/process.h"

namespace draventh::testing {
namespace {

using Persistence = DraventhFlows;
using tessaly::testing::runProcess;

// Reads the data file as an OLE compound file and copies its CONTENTS stream unchanged to a second
// path. It goes through Python's olefile, so the file is checked with a reader that shares no code
// with the program that wrote it.
constexpr const char* kOleReader = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
open(sys.argv[2], 'wb').write(ole.openstream('CONTENTS').read())
)";

// The options a profile dialog would give a flow, with the values they read back as.
struct Option {
    // The key is the path a client uses, with slashes between categories; xpath is the same place
    // in the saved document, where each category is an element of its own.
    const char16_t* key;
    CComVariant written;
    const char* xpath; // below the flow element
    const char* stored;
};

// The written types differ from the stored form: SHORT(-1), the integer 1 and a true boolean all
// become "true", and the text "2" is stored as the number would be. The list is built anew at each
// call.
std::vector<Option> Options() {
    return {
        {u"Image", CComVariant(SHORT(-1)), "flowdata/prop[@name='Image']", "true"},
        {u"MoveToFolder", CComVariant(true), "flowdata/prop[@name='MoveToFolder']", "true"},
        {u"OverrdScanfileName", CComVariant(true), "flowdata/prop[@name='OverrdScanfileName']", "true"},
        {u"Image/Despeckle", CComVariant(1), "flowdata/category[@name='Image']/prop[@name='Despeckle']",
         "true"},
        {u"Image/QFactor", CComVariant(70), "flowdata/category[@name='Image']/prop[@name='QFactor']", "70"},
        {u"Image/Metadata/DeleteMetadata", CComVariant(true),
         "flowdata/category[@name='Image']/category[@name='Metadata']/prop[@name='DeleteMetadata']", "true"},
        {u"MoveToFolder/TargetPath", CComVariant(u"/home/user/Scans"),
         "flowdata/category[@name='MoveToFolder']/prop[@name='TargetPath']", "/home/user/Scans"},
        {u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"Invoice"),
         "flowdata/category[@name='OverrdScanfileName']/prop[@name='Fileformat_CustomPrefix']", "Invoice"},
        {u"LaunchPgm/CmdArgType", CComVariant(u"2"),
         "flowdata/category[@name='LaunchPgm']/prop[@name='CmdArgType']", "2"},
        {u"Ocr/Dictionary", CComVariant(u"legal"), "flowdata/category[@name='Ocr']/prop[@name='Dictionary']",
         "legal"},
    };
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// SaveConfiguredFlow must run before Reload, because it sets the file that Reload loads. The
// identifier it keeps is how the tests find the same flow again in the new processes.
class SavedFlows : public Persistence {
protected:
    // A flow with the options, saved with the application data into the data file; the document's text
    // as another program reads it from there.
    void SaveConfiguredFlow() {
        CComPtr<IVarnoXBFlow> flow;
        ASSERT_EQ(NewLegacy(flow), S_OK);
        id = IdOf(flow);
        for (const Option& option : Options())
            ASSERT_EQ(flow->put_Property(CComBSTR(option.key), option.written), S_OK)
                << tessaly::com::toUtf8(option.key);
        // Saving takes two steps: this puts the flows' options into the application's document,
        // and Save then writes that document to the file. Without the first, the file would lack
        // the options just set.
        ASSERT_EQ(flows->PersistFlowsToXML(), S_OK);
        file = folder / "saved.dat"; // the fixture removes XbTool.dat at each start
        ASSERT_EQ(application->Save(CComVariant(CComBSTR(std::string_view(file.string()))), VARIANT_TRUE),
                  S_OK);
        const auto contents = folder / "contents.xml";
        const auto read = runProcess({TESSALY_PYTHON, "-c", kOleReader, file.string(), contents.string()});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        saved = ReadFile(contents);
        savedPath = contents;
    }
    // Casperon and Draventh end; a new Casperon loads the data file.
    void Reload() {
        // The fixture's own hooks are called in the middle of a test to end both processes and
        // start new ones, so values read later can only come from the file. The framework still
        // runs TearDown once more at the end.
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        // The collection made by SetUp dates from before the load. It is released so that the
        // pointer can receive a new one, created once the document holds the saved flows.
        flows.Release();
        CComPtr<IPersistFile> persist;
        ASSERT_EQ(application->QueryInterface(&persist), S_OK);
        ASSERT_EQ(persist->Load(CComBSTR(std::string_view(file.string())), 0), S_OK);
        CComPtr<IDispatch> created;
        ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""),
                                              CComVariant(), &created),
                  S_OK);
        ASSERT_EQ(created->QueryInterface(&flows), S_OK);
    }

    std::u16string id;
    std::filesystem::path file, savedPath;
    std::string saved;
};

TEST_F(SavedFlows, TheDataFileHoldsEveryOptionAsXmllintReadsIt) {
    ASSERT_NO_FATAL_FAILURE(SaveConfiguredFlow());
    // The identifier is part of the path, so the values are read from this flow's element and not
    // from another one in the document.
    const std::string flowPath = "//flows/flow[@id='" + tessaly::com::toUtf8(id) + "']/";
    for (const Option& option : Options()) {
        const auto lint =
            runProcess({"xmllint", "--xpath", "string(" + flowPath + option.xpath + ")", savedPath.string()});
        ASSERT_EQ(lint.exitCode, 0) << lint.err;
        // The line break is added by xmllint and is not part of the stored value.
        EXPECT_EQ(lint.out, std::string(option.stored) + "\n") << option.xpath;
    }
    // One expression joins four results with bars. Options writes ten keys and the count is 27, so
    // the other 17 are saved too although the test never set them. The final 0 counts the style
    // sheet entries anywhere in the document.
    const auto attributes =
        runProcess({"xmllint", "--xpath",
                    "concat(" + flowPath + "@progid, '|', " + flowPath + "@desc, '|', count(" + flowPath +
                        "flowdata//prop), '|', count(//*[@name='_FlowStyleSheet']))",
                    savedPath.string()});
    ASSERT_EQ(attributes.exitCode, 0) << attributes.err;
    EXPECT_EQ(attributes.out, "XBSDK.VarnoFlowLgcy|Varno QVR Legacy Flow|27|0\n")
        << "every key but the identifier, the description and the time, and never the style sheet";
}

TEST_F(SavedFlows, FreshProcessesLoadTheSameValues) {
    ASSERT_NO_FATAL_FAILURE(SaveConfiguredFlow());
    ASSERT_NO_FATAL_FAILURE(Reload());
    CComPtr<IVarnoXBFlow> flow;
    // Finding the flow by its old identifier shows that the identifier was saved and not made
    // anew.
    ASSERT_EQ(Item(CComVariant(id.c_str()), flow), S_OK);
    EXPECT_EQ(IdOf(flow), id);
    // Asking for the item is enough to start a new Draventh, as Reload ended the earlier one.
    EXPECT_GT(kortaval::testing::ServerOf(CLSID_VarnoFlowLgcy), 0);
    EXPECT_EQ(Get(flow, u"Image").boolVal, VARIANT_TRUE);
    EXPECT_EQ(Get(flow, u"Image/Despeckle").boolVal, VARIANT_TRUE);
    EXPECT_EQ(Get(flow, u"Image/QFactor").intVal, 70);
    EXPECT_EQ(Get(flow, u"Image/Metadata/DeleteMetadata").boolVal, VARIANT_TRUE);
    EXPECT_EQ(Text(Get(flow, u"MoveToFolder/TargetPath")), u"/home/user/Scans");
    EXPECT_EQ(Text(Get(flow, u"OverrdScanfileName/Fileformat_CustomPrefix")), u"Invoice");
    // The number type survives the trip through the document's text; it is not read back as a
    // string.
    EXPECT_EQ(Get(flow, u"LaunchPgm/CmdArgType").lVal, 2);
    EXPECT_EQ(Text(Get(flow, u"Ocr/Dictionary")), u"legal");
    EXPECT_EQ(Text(Get(flow, u"_FlowDescription")), u"Varno QVR Legacy Flow");
}

TEST_F(SavedFlows, ASaveRightAfterTheLoadWritesNothingAndAChangeIsWritten) {
    ASSERT_NO_FATAL_FAILURE(SaveConfiguredFlow());
    ASSERT_NO_FATAL_FAILURE(Reload());
    CComPtr<IVarnoXBFlow> flow;
    // The flow has to be loaded before the document is edited; otherwise it would simply load the
    // edited path and the test could not tell whether it saved.
    ASSERT_EQ(Item(CComVariant(id.c_str()), flow), S_OK);
    // The document is changed behind the loaded flow; a save of the flow would write its own value over it.
    const std::u16string target =
        FlowPath(id) + u"/flowdata/category[@name='MoveToFolder']/prop[@name='TargetPath']";
    ASSERT_NO_FATAL_FAILURE(
        RestoreDocument(std::regex_replace(Xml(), std::regex("/home/user/Scans"), "/elsewhere")));
    // Confirms that the edit took hold, since the check after the save would mean nothing if the
    // path had never changed.
    ASSERT_EQ(Select(target), "/elsewhere");
    ASSERT_EQ(flows->PersistFlowsToXML(), S_OK);
    EXPECT_EQ(Select(target), "/elsewhere") << "the loaded flow saved nothing";
    // The loaded value was 70, so 71 is a real change, and it is made to a different option than
    // the one edited in the document.
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Image/QFactor"), CComVariant(71)), S_OK);
    ASSERT_EQ(flows->PersistFlowsToXML(), S_OK);
    // The edited path is overwritten with the flow's own value, although only QFactor changed:
    // saving is for the whole flow, not for single options.
    EXPECT_EQ(Select(target), "/home/user/Scans") << "a changed flow saves all its options";
}

TEST_F(SavedFlows, AFlowElementLackingAKeyFailsTheLoadWithTheBagsError) {
    ASSERT_NO_FATAL_FAILURE(SaveConfiguredFlow());
    ASSERT_NO_FATAL_FAILURE(Reload());
    // The pattern stops at the next opening bracket, so it removes just the one property element
    // and leaves its neighbours in place.
    const std::string lacking =
        std::regex_replace(Xml(), std::regex("<prop name=\"Straighten\">[^<]*</prop>"), "");
    // If the document wrote the element in another form, the pattern would match nothing and the
    // load would succeed for the wrong reason.
    ASSERT_NE(lacking, Xml());
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(lacking));
    CComPtr<IVarnoXBFlow> flow;
    // The flow is first asked for here, after the document was changed, so this call is the one
    // that loads the incomplete element. One missing key fails the whole flow; no default takes
    // its place.
    EXPECT_EQ(Item(CComVariant(id.c_str()), flow), TLB_QVR_E_OBJCREATION);
    // The caller sees only the general creation error, so the two more precise reports are looked
    // up among the recorded codes.
    const auto codes = Recorded();
    EXPECT_NE(std::find(codes.begin(), codes.end(), "0x82150914"), codes.end())
        << "the bag's report of the missing key";
    EXPECT_NE(std::find(codes.begin(), codes.end(), "0x82150916"), codes.end())
        << "the handler's report of the failed load";
}

} // namespace
} // namespace draventh::testing
