// The export: the collection with its profiles and their flows as the document of a data file.
#include <set>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/com_guard.h"
#include "framework/non_persistent.h"
#include "framework/notify_on_load.h"
#include "framework/xml.h"
#include "local_profiles/local_profiles.h"
#include "local_profiles/profile_paths.h"
#include "profile_creation/creation_report.h"
#include "profile_flow/profile_flow.h"

namespace ulvenic {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// Appends child to parent and answers it.
CComPtr<IXMLDOMNode> Added(IXMLDOMNode* parent, CComPtr<IXMLDOMNode> child) {
    Append(parent, child);
    return child;
}

} // namespace

// Builds the export in a document of its own and then writes that document to the stream.
// Everything placed in it is a copy, so the application document keeps its own nodes.
HRESULT CVarnoXBLocalProfiles::SaveToStream(IStream* stream) {
    using namespace local_profiles;
    CComPtr<IXMLDOMDocument> document;
    const HRESULT built = QVR::CatchHResult([&] {
        if (!stream)
            Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        document = NewDocument();
        // A shallow copy takes the element with its attributes but no children; the containers are
        // filled below with what this collection refers to.
        const CComPtr<IXMLDOMNode> root = Added(document, CopyOf(m_spDocument, false));
        const CComPtr<IXMLDOMNode> profiles =
            Added(root, CopyOf(SelectRequired(m_spDocument, u"profiledata"), false));
        CComPtr<IXMLDOMNode> flows;
        if (const CComPtr<IXMLDOMNode> present = Select(m_spDocument, u"flows")) {
            flows = CopyOf(present, false);
        } else {
            CComPtr<IXMLDOMElement> made;
            throwIfFailed(document->createElement(CComBSTR(u"flows"), &made));
            flows = made;
        }
        Added(root, flows);
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        CComPtr<IXMLDOMNode> inserted;
        // Inserting before profiledata gives the order collection, profiledata, flows.
        throwIfFailed(root->insertBefore(CopyOf(collection, true), CComVariant(profiles), &inserted));

        CComPtr<IVarnoXBFlows> flowsCollection;
        if (!GetFlowsCollection(flowsCollection)) {
            ReportErrorAfter({Self(), IID_IVarnoXBProfiles}, TLB_QVR_E_NO_FLOWS);
            throw ComError(TLB_QVR_E_XML_ERR);
        }
        // Ids of the flows already written. When profiles A and B share one flow, A's insert
        // succeeds and the flow is copied; B's insert reports a duplicate and the loop moves on,
        // so the file holds the flow once.
        std::set<std::u16string> written;
        for (const auto& item : ChildrenOf(collection)) {
            const CComBSTR name = NameOf(item);
            // An item whose profile data is missing fails the whole export.
            Append(profiles, CopyOf(SelectRequired(m_spDocument, ProfileDataPath(name.view())), true));
            CComPtr<IXMLDOMNode> flow;
            CComBSTR id;
            // A negative result is a failure, and 0 means that the profile has no flow to write.
            const int found = FindProfileFlow(m_spDocument, name.view(), flow, &id);
            if (found < 0)
                throw ComError(TLB_QVR_E_XML_ERR);
            if (found == 0 || !written.insert(std::u16string(id.view())).second)
                continue;
            const HRESULT persisted = QVR::CatchHResult([&] {
                PersistFlowData(flowsCollection, id);
                return S_OK;
            });
            if (FAILED(persisted))
                Raise(Self(), TLB_QVR_E_FAIL_PERSIST_PROF_FLOW, persisted);
            // The flow is looked up again by its id after PersistFlowData, instead of using the
            // node found before that call, so the copy is taken from what the document holds now.
            const CComPtr<IXMLDOMNode> persistedFlow = SelectFlowById(m_spDocument, id.view());
            if (!persistedFlow)
                throw ComError(TLB_QVR_E_XML_ERR);
            Append(flows, CopyOf(persistedFlow, true));
        }
        return S_OK;
    });
    if (FAILED(built)) {
        ReportErrorAfter({Self(), IID_IVarnoXBProfiles}, TLB_QVR_E_FAIL_SAVE_LOCALPROF);
        return built;
    }

    CComPtr<IXMLDOMElement> root;
    throwIfFailed(document->get_documentElement(&root));
    // Both steps work on the finished export, so whatever they alter or take out stays in the
    // application document.
    QVR::ApplyNotifyOnLoad(Self(), root, TRUE);
    QVR::StripNonPersistent(root);
    // MSXML's save accepts a stream when it arrives as an IUnknown in a VARIANT.
    throwIfFailed(document->save(CComVariant(static_cast<IUnknown*>(stream))));
    return S_OK;
}

} // namespace ulvenic
