/*
 * Settles on one flow id as text, then asks the flows collection for that id once. Failures inside
 * the look-up travel as ComError to a single catch, which tells the clients and turns them into
 * the HRESULT that ProcessFiles receives. The base class learns the id only after the flow was
 * found, so until then it lives in a local variable.
 */
#include "handoff/command_flow.h"

#include "application/quarrine_app.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "errors/messages.h"
#include "ftp/command_object.h"

namespace quarrine {

namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;
using tessaly::ftp::CFTPLogger;

// The text of a flow id given as a VARIANT; empty when it is none.
std::string FlowIdText(const VARIANT& value) {
    CComVariant text;
    // A number converts too: a VT_I4 of 42 becomes "42". A value that cannot be converted gives an
    // empty text rather than an exception, and GetFlow then fails with TLB_QVR_E_NO_FLOW_BY_ID.
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return {};
    return tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
}

} // namespace

HRESULT CCommandFlow::GetFlow(IVarnoXBFlow** flow) {
    if (!flow)
        return E_POINTER;
    *flow = nullptr;
    CFTPLogger& log = app_.Logger();
    LogLookUpStart("CCommandFlow::GetFlow()");
    std::string flowId;
    if (tessaly::ftp::IsProcessingInstruction(command_->GetInstruction()))
        flowId = tessaly::ftp::GetInstructionValue("f", command_->GetInstruction());
    HRESULT hr = S_OK;
    try {
        const CComPtr<IVarnoCasperon> application = Casperon();
        const CComPtr<IVarnoXBFlows> flows = Collection<IVarnoXBFlows>(
            application, u"XBSDK.VarnoXBFlows", u"",
            {.failed =
                 "CCommandFlow::GetFlow(): Failed to create object - XBSDK.VarnoXBFlows (error 0x%lx)"});
        if (flowId.empty()) {
            CComVariant defaultFlow;
            throwIfFailed(flows->get_DefaultFlow(&defaultFlow));
            flowId = FlowIdText(defaultFlow);
            log.Log("Process with Default Flow, flowID = %s", CFTPLogger::Escape(flowId));
        }
        if (flowId.empty())
            throw ComError(TLB_QVR_E_NO_FLOW_BY_ID);
        log.Log("Process with FlowID = %s", CFTPLogger::Escape(flowId));
        CComPtr<IVarnoXBFlow> found;
        throwIfFailed(flows->get_Item(CComVariant(CComBSTR(std::string_view(flowId))), &found));
        Require(found, "CCommandFlow::GetFlow() - Invalid pFlow");
        SetFlowId(flowId);
        *flow = found.Detach();
        log.Log("CCommandFlow::GetFlow() - End (success)");
    } catch (const ComError& error) {
        hr = error.hr();
        // The local flowId fills the message because this run has not stored an id in the base
        // class when a step above throws.
        const std::string text = QVR::GetHResultMessage(hr, QVR::FormatArgs(flowId)).value_or("");
        ReportToClients(text, hr);
        log.Log("CCommandFlow::GetFlow() - Inside catch (error 0x%lx)", LogCode(hr));
    }
    log.CheckSize();
    return hr;
}

} // namespace quarrine
