// Casperon as its own process on the test's private session bus with the flow manager registered and
// loaded into it, this test as its client, and the test flow started by the bus when a handler needs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "xml/dom.h"

namespace kortaval::testing {

// The class of a process that serves it on the bus; 0 when none does.
pid_t ServerOf(REFCLSID clsid);

// Texts of application documents: a saved flow of the test flow class (its Name setting is its identifier),
// a profile whose flow property names a flow, and the document with flows and profiles.
std::string SavedFlow(const std::string& id, const std::string& count = "",
                      const std::string& removed = "false", const std::string& isDefault = "false");
std::string ProfileUsing(const std::string& id);
std::string Document(const std::string& flows, const std::string& profiles = "");

class FlowsProcess : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Casperon's registration, Kortaval's through regsvr32, the test flow's; ASSERT_NO_FATAL_FAILURE them.
    static void RegisterAll();
    static void RunRegsvr(bool unregister);

    HRESULT New(CComPtr<IVarnoXBFlow>& flow, const char16_t* progId = nullptr);
    HRESULT Item(const VARIANT& index, CComPtr<IVarnoXBFlow>& flow);
    // The application document's text, and what an XPath selects in it: the text of the first node
    // ("<none>" when nothing) and the number of nodes.
    std::string Xml();
    std::string Select(const std::u16string& xpath);
    LONG CountOf(const std::u16string& xpath);
    // Replaces the application document's content, through a snapshot.
    void RestoreDocument(std::string_view xml);

    // What the XPath selects once the server has done what it was asked last: a release reaches it after
    // the call, and its work may wait on other processes. The text of the last look.
    std::string Eventually(const std::u16string& xpath, const std::string& expected);

    // The flow's identifier and the number of its flow object, as the handler forwards them.
    static std::u16string IdOf(IVarnoXBFlow* flow);
    static std::string InstanceOf(IVarnoXBFlow* flow);
    // The XPath of a flow element by identifier: "//flow[@id='...']".
    static std::u16string FlowPath(const std::u16string& id);

    // The codes the thread's error information records, in order ("0x82150901", ...); it is taken.
    static std::vector<std::string> Recorded();
    // The test flow fails the calls named, until cleared with none.
    static void FailIn(const std::vector<std::string>& calls);
    // The event log that the servers write.
    static std::string EventLog();
    // The lines of the test flow's calls file.
    static std::vector<std::string> Calls();

    std::filesystem::path folder; // the data folder
    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBFlows> flows;
};

} // namespace kortaval::testing
