// The application object's Save with the flows of the flow manager, the saved file as other programs read
// it, and a reload of that file under live handlers and in a new server.
#include <gtest/gtest.h>

#include <fstream>

#include "com/persist.h"
#include "flows_fixture.h"
#include "testsupport/process.h"

namespace kortaval::testing {
namespace {

using tessaly::testing::runProcess;

using SaveAndReload = FlowsProcess;

// Run with python -c, so argv[1] is the saved compound file and argv[2] the target. It copies the
// CONTENTS stream out byte for byte, which shows that a reader independent of this code base can
// open the file.
constexpr const char* kOleReader = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
open(sys.argv[2], 'wb').write(ole.openstream('CONTENTS').read())
)";

TEST_F(SaveAndReload, SaveWritesTheLiveSettingsOfEveryFlowIntoTheFileWithoutCounts) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::string id = tessaly::com::toUtf8(IdOf(flow));
    // The new name is set on the running flow object and never persisted by the test, so it can
    // only reach the file if Save collects the live settings.
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Name"), CComVariant(u"saved")), S_OK);
    const auto file = folder / "XbTool.dat", contents = folder / "contents.xml";
    ASSERT_EQ(application->Save(CComVariant(CComBSTR(std::string_view(file.string()))), VARIANT_TRUE), S_OK);
    // Dropping the count concerns the file only: in the running document the handler is still
    // counted.
    EXPECT_EQ(Eventually(u"//flow/count", "1"), "1");

    const auto read = runProcess({TESSALY_PYTHON, "-c", kOleReader, file.string(), contents.string()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const auto lint = runProcess({"xmllint", "--xpath",
                                  "concat(//flows/flow/@id, '|', //flow/flowdata/prop[@name='Name'], '|', "
                                  "//flow/flowdata/category[@name='Image']/prop[@name='Quality'], '|', "
                                  "count(//flow/count/text()), '|', count(//flow/count))",
                                  contents.string()});
    ASSERT_EQ(lint.exitCode, 0) << lint.err;
    // The parts are the id, the name just set, a quality of 80 that the test never set, 0 text
    // nodes below count, and 1 count element. So the element is saved but empty. The line break
    // comes from xmllint.
    EXPECT_EQ(lint.out, id + "|saved|80|0|1\n");
}

// Covers the case where the document claims that a flow has no handler while one is alive. The
// flow object must then be shared and not created twice.
TEST_F(SaveAndReload, AReloadUnderLiveHandlersSharesTheirFlowObjectAndALaterItemMakesAFreshOne) {
    CComPtr<IVarnoXBFlow> first;
    ASSERT_EQ(New(first), S_OK);
    const std::u16string id = IdOf(first);
    const std::string instance = InstanceOf(first);
    const auto file = folder / "XbTool.dat", contents = folder / "contents.xml";
    ASSERT_EQ(application->Save(CComVariant(CComBSTR(std::string_view(file.string()))), VARIANT_TRUE), S_OK);
    ASSERT_EQ(Eventually(FlowPath(id) + u"/count", "1"), "1");
    // The saved text, with its counts dropped, replaces the document.
    const auto read = runProcess({TESSALY_PYTHON, "-c", kOleReader, file.string(), contents.string()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::ifstream in(contents);
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(std::string(std::istreambuf_iterator<char>(in), {})));
    ASSERT_EQ(Select(FlowPath(id) + u"/count"), "");

    // The count text says no handler, the handler that lives says otherwise.
    CComPtr<IVarnoXBFlow> second;
    ASSERT_EQ(Item(CComVariant(id.c_str()), second), S_OK);
    // The same instance number means the second handler got the flow object that the first one
    // still holds.
    EXPECT_EQ(InstanceOf(second), instance);
    first.Release();
    // One handler remains after the release, and the flow object must still work for it, as the
    // Execute call shows.
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "1"), "1");
    EXPECT_EQ(second->Execute(CComBSTR(u"/scan/a.pdf"), CComBSTR(u""), 0, 0, VARIANT_FALSE, nullptr), S_OK);
    CComPtr<IVarnoXBRegisterInternal> registry;
    ASSERT_EQ(application->QueryInterface(&registry), S_OK);
    EXPECT_EQ(registry->IsXBObjectRegistered(CComBSTR(id)), S_OK);
    second.Release();
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "0"), "0");
    // The last handler takes the flow object out of the registry as well, which is why the next
    // Item has to make a new one.
    EXPECT_EQ(registry->IsXBObjectRegistered(CComBSTR(id)), S_FALSE);

    CComPtr<IVarnoXBFlow> fresh;
    ASSERT_EQ(Item(CComVariant(id.c_str()), fresh), S_OK);
    EXPECT_NE(InstanceOf(fresh), instance);
}

TEST_F(SaveAndReload, ANewServerLoadsTheSavedFlowIntoAFreshFlowObject) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Image/Quality"), CComVariant(33)), S_OK);
    // A name other than XbTool.dat is needed, because SetUp deletes that file and runs again
    // before the load.
    const CComBSTR path(std::string_view((folder / "saved.dat").string()));
    ASSERT_EQ(application->Save(CComVariant(path), VARIANT_TRUE), S_OK);
    // The handler lives in the server that is about to end, so it is released first.
    flow.Release();
    // Called by hand to replace the server process in the middle of the test. GoogleTest calls
    // TearDown once more at the end, for the second SetUp.
    ASSERT_NO_FATAL_FAILURE(TearDown());
    ASSERT_NO_FATAL_FAILURE(SetUp());
    // The load replaces the document's root: the collection is made anew on the loaded one.
    flows.Release();
    CComPtr<IPersistFile> persist;
    ASSERT_EQ(application->QueryInterface(&persist), S_OK);
    ASSERT_EQ(persist->Load(path, 0), S_OK);
    CComPtr<IDispatch> created;
    ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""), CComVariant(),
                                          &created),
              S_OK);
    ASSERT_EQ(created->QueryInterface(&flows), S_OK);
    ASSERT_EQ(Select(FlowPath(id) + u"/count"), "");
    ASSERT_EQ(Item(CComVariant(id.c_str()), flow), S_OK);
    CComVariant quality;
    ASSERT_EQ(flow->get_Property(CComBSTR(u"Image/Quality"), &quality), S_OK);
    EXPECT_EQ(quality.lVal, 33);
    // The load itself starts no handler, as the empty count before Item showed; the one obtained
    // here is the first.
    EXPECT_EQ(Select(FlowPath(id) + u"/count"), "1");
}

} // namespace
} // namespace kortaval::testing
