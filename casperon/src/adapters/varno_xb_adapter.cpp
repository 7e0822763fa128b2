/*
 * Serves one adapter's values straight from its nic element. Construction stores a document node
 * and a path, and the getters resolve that path again on each call, so they return what the
 * document holds at that moment and fail once the element is gone. The id and connection state are
 * attributes of the element, while the address and display name come from its property children
 * through PropertyText.
 */
#include "adapters/varno_xb_adapter.h"

#include "adapters/adapter_status.h"
#include "com/comerror.h"
#include "document/document_nodes.h"
#include "framework/attributes.h"
#include "objects/bound_element.h"
#include "objects/document_object.h"
#include "objects/member_failure.h"
#include "objects/node_selection.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::throwIfFailed;

namespace {

// The caller owns the returned string. A null result from the allocation becomes an exception, so
// a getter cannot report success with a null string.
BSTR NewText(std::u16string_view text) {
    BSTR made = CComBSTR(text).Detach();
    if (!made)
        throw std::bad_alloc();
    return made;
}

} // namespace

HRESULT CVarnoXBAdapter::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoXBAdapter ? S_OK : S_FALSE;
}

HRESULT CVarnoXBAdapter::OnConstruct() {
    node_ = m_spDocument;
    path_ = m_bstrPath;
    return S_OK;
}

// Supplies the reporter and the interface identity for the getters, whose bodies signal errors by
// throwing as well as by their result.
template <class Work>
HRESULT CVarnoXBAdapter::Run(Work&& work) {
    return RunMember<Reporter>({static_cast<IVarnoXBAdapter*>(this), IID_IVarnoXBAdapter},
                               std::forward<Work>(work));
}

CComPtr<IXMLDOMNode> CVarnoXBAdapter::Element() const {
    return BoundElement(node_, path_);
}

HRESULT CVarnoXBAdapter::get_ID(BSTR* id) {
    return Run([&]() -> HRESULT {
        if (!id)
            throw MemberFailure(E_POINTER);
        *id = nullptr;
        *id = NewText(QVR::GetAttributeText(Element(), "id").view());
        return S_OK;
    });
}

HRESULT CVarnoXBAdapter::get_Properties(IVarnoXBProperties** properties) {
    return Run([&]() -> HRESULT {
        if (!properties)
            throw MemberFailure(E_POINTER);
        *properties = nullptr;
        // The new object gets the document and this adapter's own path extended by /properties,
        // not the nic element, because path_ is not relative to that element.
        const auto document = OwnerDocument(Element());
        *properties = CreateDocumentObject<IVarnoXBProperties>(CLSID_VarnoXBProperties, document,
                                                               std::u16string(path_.view()) + u"/properties",
                                                               static_cast<IVarnoXBAdapter*>(this))
                          .Detach();
        return S_OK;
    });
}

HRESULT CVarnoXBAdapter::get_Parent(IDispatch** parent) {
    return Run([&]() -> HRESULT {
        if (!parent)
            throw MemberFailure(E_POINTER);
        return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    });
}

HRESULT CVarnoXBAdapter::get_ConnectionStatus(QvrAdapterStatus* status) {
    return Run([&]() -> HRESULT {
        // The output is set to unknown before the element is looked up, so a throw leaves a
        // defined value. Text other than the known words also reads as unknown, with success.
        if (!status)
            throw MemberFailure(E_POINTER);
        *status = qvrAdapterStatus_Unknown;
        *status = AdapterStatusOf(QVR::GetAttributeValue(Element(), "connectionstatus"));
        return S_OK;
    });
}

HRESULT CVarnoXBAdapter::PropertyText(std::u16string_view name, BSTR* text) {
    return Run([&]() -> HRESULT {
        if (!text)
            throw MemberFailure(E_POINTER);
        *text = nullptr;
        // This path is relative to the nic element. Quoting the name keeps it a single XPath
        // literal whatever characters it contains.
        const auto value = SelectNode(Element(), u"properties/property[@name=" +
                                                     tessaly::xml::quoteXPathLiteral(name) + u"]/value");
        // Without a value element this stays empty and the call still succeeds, so callers cannot
        // tell a missing property from an empty one.
        CComBSTR read;
        if (value)
            throwIfFailed(value->get_text(&read));
        *text = NewText(read.view());
        return S_OK;
    });
}

HRESULT CVarnoXBAdapter::get_ip(BSTR* ip) {
    return PropertyText(u"ip", ip);
}

HRESULT CVarnoXBAdapter::get_DisplayName(BSTR* name) {
    return PropertyText(u"displayname", name);
}

} // namespace casperon
