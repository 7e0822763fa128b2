/*
 * Links profiles to flows through the text of the profile's flow value, which holds a flow's id.
 * SetDefaultFlow writes the default flow's id there, CloneProfileFlow gives the profile a copy of
 * its flow under a new id, and FindProfileFlow follows the id from a named profile to the flow
 * element. These three answer 1 when done, 0 when there is no flow to work on, and -1 after adding
 * their closing report to the thread's chain. An id they hand out is a new string that the caller
 * must free.
 */
#include "profile_flow/profile_flow.h"

#include <string>

#include "XBSDKInternal.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/date.h"
#include "com/guidtext.h"
#include "dom/dom_steps.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "os/clock.h"
#include "profile_creation/creation_report.h"
#include "property_element/child_element.h"
#include "property_element/select_attribute_value.h"
#include "xml/xpath_literal.h"

namespace ulvenic {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

// Relative, so it can be selected from a profile element and can also be appended to an absolute
// path, as FindProfileFlow does.
constexpr char16_t kFlowValue[] = u"properties/property[@name=\"flow\"]/value";

void SetText(IXMLDOMNode* node, std::u16string_view text) {
    if (FAILED(node->put_text(CComBSTR(text))))
        throw ComError(TLB_QVR_E_XML_ERR);
}

// Callers see one code for a failed XML step, whatever code the attribute write raised.
void SetAttribute(IXMLDOMNode* node, std::string_view name, std::string_view value) {
    try {
        QVR::SetNodeAttribute(node, name, value);
    } catch (const ComError&) {
        throw ComError(TLB_QVR_E_XML_ERR);
    }
}

// The attribute's text; a missing attribute is a failed XML step.
CComBSTR RequiredAttribute(IXMLDOMNode* node, const char16_t* name) {
    CComBSTR text;
    if (!SelectAttributeValue(node, name, &text, nullptr))
        throw ComError(TLB_QVR_E_XML_ERR);
    return text;
}

void GiveId(const CComBSTR& text, BSTR* id) {
    if (id)
        *id = CComBSTR(text).Detach();
}

std::string TwoDigits(int value) {
    // Keeps the last two decimal digits of a value that is not negative: 7 gives "07" and 59 gives
    // "59".
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

// The local time as "%m/%d/%Y %H:%M:%S".
std::string LocalTimeText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return TwoDigits(now.wMonth) + "/" + TwoDigits(now.wDay) + "/" + std::to_string(now.wYear) + " " +
           TwoDigits(now.wHour) + ":" + TwoDigits(now.wMinute) + ":" + TwoDigits(now.wSecond);
}

std::string NewFlowId() {
    GUID guid{};
    throwIfFailed(CoCreateGuid(&guid));
    return tessaly::com::formatGuid(guid);
}

// Persists the live flow of element, whose deleteonrevoke of "true" is "false" meanwhile and "true" again
// afterwards, whatever the persist gave.
void PersistLiveFlow(IXMLDOMNode* element, const CComBSTR& id, const FlowsSource& flows) {
    // The attribute is read before anything changes; a flow without it fails here and is not
    // persisted.
    const bool revoked = RequiredAttribute(element, u"deleteonrevoke").view() == u"true";
    if (revoked)
        SetAttribute(element, "deleteonrevoke", "false");
    // The failure is held in hr and not raised at once, because the attribute still has to be put
    // back.
    const HRESULT hr = QVR::CatchHResult([&] {
        CComPtr<IVarnoXBFlows> collection;
        if (!flows(collection) || !collection)
            return CreationReport::ReportErrorAfter(TLB_QVR_E_NO_FLOWS);
        PersistFlowData(collection, id);
        return S_OK;
    });
    if (revoked) {
        // The block ends before the raise below, so the reports made during the persist are back
        // on the thread when the caller adds its own.
        const KeptErrorInfo kept;
        SetAttribute(element, "deleteonrevoke", "true");
    }
    throwIfFailed(hr);
}

} // namespace

CComBSTR ProfileFlowId(IXMLDOMNode* profile) {
    return TextOf(Select(profile, kFlowValue));
}

std::u16string FlowPath(std::u16string_view id) {
    // The id goes in as a quoted XPath literal, so that its characters are not read as part of the
    // expression.
    return u"/casperon/flows/flow[@id=" + tessaly::xml::quoteXPathLiteral(id) + u"]";
}

CComPtr<IXMLDOMNode> SelectFlowById(IXMLDOMNode* root, std::u16string_view id) {
    return Select(root, FlowPath(id));
}

// Reaches the flow object through the collection and persists it by its internal interface. It
// reports nothing itself: each failure is raised, a missing flow object as TLB_QVR_E_OBJCREATION.
void PersistFlowData(IVarnoXBFlows* flows, BSTR id) {
    CComPtr<IVarnoXBFlow> flow;
    throwIfFailed(flows->get_Item(CComVariant(id), &flow));
    CComPtr<IVarnoXBFlowInternal> internal;
    if (!flow)
        throw ComError(TLB_QVR_E_OBJCREATION);
    throwIfFailed(flow->QueryInterface(&internal));
    throwIfFailed(internal->Persist());
}

int SetDefaultFlow(IXMLDOMNode* root, IXMLDOMNode* profile, BSTR* id) {
    int result = 0;
    const HRESULT hr = QVR::CatchHResult([&] {
        const CComPtr<IXMLDOMNode> flow = Select(root, u"/casperon/flows/flow[@defaultflow=\"true\"]");
        // No default flow is not an error: the answer is 0, and both the profile and *id stay
        // untouched.
        if (!flow)
            return S_OK;
        const CComBSTR flowId = RequiredAttribute(flow, u"id");
        // The id is handed out only after the profile has taken it, so a failed write leaves *id
        // as it was.
        SetText(SelectRequired(profile, kFlowValue), flowId.view());
        GiveId(flowId, id);
        result = 1;
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return result;
    CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_SET_PROF_DEF_FLOW);
    return -1;
}

int CloneProfileFlow(IXMLDOMNode* root, IXMLDOMNode* profile, const FlowsSource& flows,
                     CComPtr<IXMLDOMNode>& copy, BSTR* id) {
    // Drops any node the caller's pointer still holds, so that an answer of 0 or -1 leaves it
    // empty.
    copy.Release();
    int result = 0;
    const HRESULT hr = QVR::CatchHResult([&] {
        const CComPtr<IXMLDOMNode> value = SelectRequired(profile, kFlowValue);
        const CComBSTR sourceId = TextOf(value);
        // A profile with an empty flow value has nothing to clone, so the answer is 0.
        if (sourceId.Length() == 0)
            return S_OK;
        const CComPtr<IXMLDOMNode> source = SelectFlowById(root, sourceId.view());
        // The specific report comes first and its result is raised; the closing report at the end
        // then follows it in the chain.
        if (!source)
            throw ComError(CreationReport::ReportErrorAfter(TLB_QVR_E_NO_FLOW_BY_ID, sourceId.utf8()));
        const CComPtr<IXMLDOMElement> count = FirstChildElement(source, u"count");
        if (!count)
            throw ComError(TLB_QVR_E_XML_ERR);
        const CComBSTR held = TextOf(count);
        // The count is compared as text: empty or "0" skips the persist, while "2" persists the
        // source first. This comes before the clone, so the copy is taken from the element as the
        // persist left it.
        if (held.Length() != 0 && held.view() != u"0")
            PersistLiveFlow(source, sourceId, flows);

        CComPtr<IXMLDOMNode> made;
        // The deep copy has no parent, and this function does not append it to the flows; the
        // caller gets it through copy.
        throwIfFailed(source->cloneNode(VARIANT_TRUE, &made));
        const std::string newId = NewFlowId();
        SetAttribute(made, "id", newId);
        // These values must not be inherited: a copy that kept defaultflow "true" would be a
        // second match for SetDefaultFlow's search.
        SetAttribute(made, "defaultflow", "false");
        SetAttribute(made, "deleteonrevoke", "false");
        SetAttribute(made, "last_used", LocalTimeText());
        const CComPtr<IXMLDOMElement> madeCount = FirstChildElement(made, u"count");
        if (!madeCount)
            throw ComError(TLB_QVR_E_XML_ERR);
        // The copy starts with a count of 0, whatever the source holds.
        SetText(madeCount, u"0");
        const CComBSTR madeId{std::string_view(newId)};
        // This is the last DOM write, after the copy is complete, so a failure in an earlier step
        // leaves the profile with its old flow id.
        SetText(value, madeId.view());
        GiveId(madeId, id);
        copy = made;
        result = 1;
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return result;
    copy.Release();
    CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_CLONE_PROF_FLOW);
    return -1;
}

int FindProfileFlow(IXMLDOMNode* context, std::u16string_view name, CComPtr<IXMLDOMNode>& flow, BSTR* id) {
    flow.Release();
    if (id)
        *id = nullptr;
    int result = 0;
    const HRESULT hr = QVR::CatchHResult([&] {
        // The name is quoted as a literal and kFlowValue is appended, so the path leads from the
        // profile of that name straight to its flow value.
        const std::u16string valuePath = u"/casperon/profiledata/profile[@name=" +
                                         tessaly::xml::quoteXPathLiteral(name) + u"]/" + kFlowValue;
        const CComPtr<IXMLDOMNode> value = Select(context, valuePath);
        if (!value)
            throw ComError(CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_PROF_FLOW_VAL_XPATH_SERACH,
                                                            tessaly::com::toUtf8(valuePath)));
        const CComBSTR flowId = TextOf(value);
        // A profile that names no flow gives 0, with flow and *id still null.
        if (flowId.Length() == 0)
            return S_OK;
        // The id is given out before the flow is looked up, so a lookup that fails has to take it
        // back below.
        GiveId(flowId, id);
        flow = SelectFlowById(context, flowId.view());
        if (!flow)
            throw ComError(CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_FLOW_XPATH_SERACH,
                                                            tessaly::com::toUtf8(FlowPath(flowId.view()))));
        result = 1;
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return result;
    flow.Release();
    // Frees the id of a flow that was not found and clears the pointer, so that the caller does
    // not free it again.
    if (id && *id) {
        SysFreeString(*id);
        *id = nullptr;
    }
    CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_GET_FLOW_NODE_FROM_PROF);
    return -1;
}

} // namespace ulvenic
