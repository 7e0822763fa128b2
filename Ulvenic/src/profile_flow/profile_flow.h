// The flows of profiles: a profile names its flow by the id that its flow value holds, a flow element of the
// document's flows element, which the flow manager owns. A new profile gets the default flow, a copied one a
// copy of its source's flow under an id of its own, and a live flow object writes its settings into its
// element before the element is copied or exported. The profile collections never remove a flow element.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace ulvenic {

// Gives the application's flows collection; false when it cannot (the caller reports).
using FlowsSource = std::function<bool(CComPtr<IVarnoXBFlows>&)>;

// The text of the profile's flow value: the id of its flow, empty when it names none or has no such value.
CComBSTR ProfileFlowId(IXMLDOMNode* profile);

// The expression of the flow element whose id is id.
std::u16string FlowPath(std::u16string_view id);

// The flow element whose id is id, below root (the root element of a document); null when there is none.
CComPtr<IXMLDOMNode> SelectFlowById(IXMLDOMNode* root, std::u16string_view id);

// Points the profile's flow value at the first flow below root whose defaultflow is "true": 1 (and its id,
// when asked), 0 when there is none (nothing changed), -1 after reporting 0x82151003.
int SetDefaultFlow(IXMLDOMNode* root, IXMLDOMNode* profile, BSTR* id = nullptr);

// For a profile made as a copy of another and not yet in the document: a copy of the flow below root that it
// names, with a fresh id, not default, not revoked, last used now and a count of "0", which the profile's
// flow value then names. The copy is in no tree; the caller adds it to the flows element. A flow that a live
// flow object holds (a count neither empty nor "0") first has its object persist its settings, and a
// deleteonrevoke of "true" reads "false" for that time only. 1 with the copy (and its id, when asked), 0 when
// the profile names no flow, -1 after reporting 0x82151002.
int CloneProfileFlow(IXMLDOMNode* root, IXMLDOMNode* profile, const FlowsSource& flows,
                     CComPtr<IXMLDOMNode>& copy, BSTR* id = nullptr);

// The flow element of the profile named name below context (the root element of a document): 1 with it
// (and its id, when asked), 0 when the profile names no flow, -1 after reporting 0x8215100d.
int FindProfileFlow(IXMLDOMNode* context, std::u16string_view name, CComPtr<IXMLDOMNode>& flow,
                    BSTR* id = nullptr);

// Has the live object of the flow with that id write its settings into the flow element (the flows
// collection's Item, then IVarnoXBFlowInternal::Persist). A failure throws ComError; the flow manager's own
// reports stay on the thread.
void PersistFlowData(IVarnoXBFlows* flows, BSTR id);

} // namespace ulvenic
