// The import: an empty collection filled from the document of a data file, once the file has been checked.
#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/com_guard.h"
#include "local_profiles/import_check.h"
#include "local_profiles/local_profiles.h"
#include "local_profiles/profile_paths.h"
#include "profile_creation/creation_report.h"
#include "profile_flow/profile_flow.h"

namespace ulvenic {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

bool HasChildren(IXMLDOMNode* node) {
    VARIANT_BOOL children = VARIANT_FALSE;
    throwIfFailed(node->hasChildNodes(&children));
    return children == VARIANT_TRUE;
}

} // namespace

// Records the child once Append has succeeded, so RevertLoadFromStream finds just the nodes that
// the load put into the tree.
void CVarnoXBLocalProfiles::Adopt(IXMLDOMNode* parent, IXMLDOMNode* child) {
    Append(parent, child);
    loaded_.push_back(child);
}

// Fills the container at xpath from the loaded document, unless it already has children. The
// return value tells success from failure, while copied tells whether the content was taken as a
// whole; when it was not, ImportProfileItem adds the missing pieces one by one.
bool CVarnoXBLocalProfiles::MergeContainer(IXMLDOMNode* loaded, std::u16string_view xpath, bool& copied) {
    using namespace local_profiles;
    copied = false;
    const HRESULT hr = QVR::CatchHResult([&] {
        const CComPtr<IXMLDOMNode> present = Select(m_spDocument, xpath);
        if (present && HasChildren(present))
            return S_OK;
        const CComPtr<IXMLDOMNode> source = Select(loaded, xpath);
        if (!source)
            Raise(Self(), TLB_QVR_E_INVALIDXMLFILE, TLB_QVR_E_INVALIDXMLFILE);
        // An empty container stays in place and its new children are recorded singly, so a revert
        // empties it again. A missing container is adopted whole, and a revert takes it out whole.
        if (present) {
            for (const auto& child : ChildrenOf(source))
                Adopt(present, CopyOf(child, true));
        } else {
            Adopt(m_spDocument, CopyOf(source, true));
        }
        copied = true;
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return true;
    ReportErrorAfter({Self(), IID_IVarnoXBProfiles}, TLB_QVR_E_FAIL_XPATH_CLONE_COPY);
    return false;
}

// Brings in one profile in the order data, flow, item. The item goes last, so the collection does
// not list a profile before its data and flow have been dealt with.
bool CVarnoXBLocalProfiles::ImportProfileItem(IXMLDOMNode* item, IXMLDOMNode* loaded, bool profilesCopied) {
    using namespace local_profiles;
    const HRESULT hr = QVR::CatchHResult([&] {
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        const CComBSTR name = NameOf(item);
        const std::u16string path = ProfileDataPath(name.view());
        // After a whole copy the data must already be there. Otherwise a profile of that name in
        // the application document wins, and the loaded one is used just when there is none.
        if (profilesCopied) {
            SelectRequired(m_spDocument, path);
        } else if (!Select(m_spDocument, path)) {
            const CComPtr<IXMLDOMNode> profile = Select(loaded, path);
            if (!profile)
                Raise(Self(), TLB_QVR_E_INVALIDXMLFILE, TLB_QVR_E_INVALIDXMLFILE);
            Adopt(SelectRequired(m_spDocument, kProfileData), CopyOf(profile, true));
        }
        // The check kept in the loaded document the flows that the application lacks.
        const CComBSTR id = ProfileFlowId(SelectRequired(m_spDocument, path));
        if (id.Length() != 0 && !SelectFlowById(m_spDocument, id.view()))
            if (const CComPtr<IXMLDOMNode> flow = SelectFlowById(loaded, id.view()))
                Adopt(SelectRequired(m_spDocument, kFlows), CopyOf(flow, true));
        CComPtr<IXMLDOMNode> flow;
        if (FindProfileFlow(m_spDocument, name.view(), flow) < 0)
            throw ComError(TLB_QVR_E_XML_ERR);
        Adopt(collection, CopyOf(item, true));
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return true;
    ReportErrorAfter({Self(), IID_IVarnoXBProfiles}, TLB_QVR_E_FAIL_ADD_CLONE_PROF);
    return false;
}

// Undoes a load in reverse order, so items leave before the flows and profiles they depend on.
// Detach ignores DOM failures, so one node that cannot be removed does not stop the rest.
void CVarnoXBLocalProfiles::RevertLoadFromStream() {
    const KeptErrorInfo kept;
    for (auto node = loaded_.rbegin(); node != loaded_.rend(); ++node)
        Detach(*node);
    loaded_.clear();
}

HRESULT CVarnoXBLocalProfiles::LoadFromStream(IStream* stream) {
    using namespace local_profiles;
    // Nodes of an earlier load must not be undone by a failure of this one.
    loaded_.clear();
    const HRESULT hr = QVR::CatchHResult([&] {
        if (!stream)
            Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        if (HasChildren(CollectionElement()))
            Raise(Self(), TLB_QVR_E_NO_LOAD_PROFS_NONEMPTY, TLB_QVR_E_ALREADYEXISTS);
        const CComPtr<IXMLDOMDocument> document = NewDocument();
        // With async off, load returns after parsing has ended, so its result is final.
        throwIfFailed(document->put_async(VARIANT_FALSE));
        VARIANT_BOOL read = VARIANT_FALSE;
        // Malformed XML makes load return S_FALSE, which is a success code, so the flag has to be
        // tested as well.
        if (FAILED(document->load(CComVariant(static_cast<IUnknown*>(stream)), &read)) ||
            read != VARIANT_TRUE)
            Raise(Self(), TLB_QVR_E_FAIL_LOAD_PROFS_XML, TLB_QVR_E_INVALIDXMLFILE);
        CComPtr<IXMLDOMElement> root;
        // A document without a root element gives S_FALSE and null, hence the comparison with
        // S_OK.
        if (document->get_documentElement(&root) != S_OK || !root)
            throw ComError(TLB_QVR_E_XML_ERR);
        // Nothing has entered the application document yet, so a refusal here needs no revert.
        const CComPtr<IXMLDOMNode> checked = CheckImport(Self(), root, m_spDocument, m_bstrName.view());

        try {
            // The containers come before the items, because ImportProfileItem requires profiledata
            // and flows to exist.
            bool profilesCopied = false, flowsCopied = false;
            if (!MergeContainer(checked, kProfileData, profilesCopied) ||
                !MergeContainer(checked, kFlows, flowsCopied))
                Raise(Self(), TLB_QVR_E_INVALIDXMLFILE, TLB_QVR_E_INVALIDXMLFILE);
            for (const auto& item : ChildrenOf(SelectRequired(checked, u"/casperon/profiles")))
                if (!ImportProfileItem(item, checked, profilesCopied))
                    Raise(Self(), TLB_QVR_E_INVALIDXMLFILE, TLB_QVR_E_INVALIDXMLFILE);
        } catch (...) {
            // The revert runs before the exception reaches CatchHResult, so the caller gets the
            // HRESULT with the nodes already taken out.
            RevertLoadFromStream();
            throw;
        }
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return S_OK;
    ReportErrorAfter({Self(), IID_IVarnoXBProfiles}, TLB_QVR_E_FAIL_LOAD_LOCAL_PROFS);
    return hr;
}

} // namespace ulvenic
