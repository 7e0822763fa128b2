// Casperon as its own process with the flow manager, the legacy flow server and the naming library
// registered; this test as its client; Draventh started by the bus when a flow handler needs a legacy flow.
#pragma once

#include "Draventh.h"
#include "flows_fixture.h"

namespace draventh::testing {

inline constexpr char16_t kLegacyFlow[] = u"XBSDK.VarnoFlowLgcy";

class DraventhFlows : public kortaval::testing::FlowsProcess {
protected:
    void SetUp() override;
    void TearDown() override;

    // Draventh's registration; ASSERT_NO_FATAL_FAILURE it.
    static void Register(const char* flag = "/RegServer");
    // A new legacy flow through the flows collection.
    HRESULT NewLegacy(CComPtr<IVarnoXBFlow>& flow) { return New(flow, kLegacyFlow); }
    // A value read through the flow, and its text.
    static CComVariant Get(IVarnoXBFlow* flow, const char16_t* key, HRESULT expected = S_OK);
    static std::u16string Text(const CComVariant& value);
};

} // namespace draventh::testing
