/*
 * Implements a collection of flows stored as child elements of one XML element, with a handler
 * object created when a flow is asked for. Methods such as get_Item and Remove do their work
 * inside Run, which turns exceptions into result codes and completes the error chain. Select leads
 * from a caller's index to an element, and HandlerOf from an identifier to an object. LiveHandlers
 * decides how a flow goes: while handlers of it live, it is only marked with deleteonrevoke, and
 * Item, Count and the enumeration pass over it.
 */
#include "flows/varno_xb_flows.h"

#include <memory>
#include <vector>

#include "com/category.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/enumvariantimpl.h"
#include "com/runtime.h"
#include "document/flow_element.h"
#include "framework/com_guard.h"
#include "handler/live_handlers.h"
#include "handler/varno_xb_flow_handler.h"
#include "xml/xpath_literal.h"

namespace kortaval {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

// The flows the collection shows: those not removed while handlers of them live.
constexpr char16_t kLiveFlows[] = u"flow[@deleteonrevoke='false']";
constexpr char16_t kDefaultFlow[] = u"flow[@defaultflow=\"true\"]";

// The elements of a selection, taken once before anything changes.
std::vector<CComPtr<IXMLDOMElement>> ElementsOf(IXMLDOMNodeList* nodes) {
    std::vector<CComPtr<IXMLDOMElement>> elements;
    for (LONG i = 0, length = LengthOf(nodes); i < length; ++i)
        elements.push_back(ElementAt(nodes, i));
    return elements;
}

} // namespace

// The work reports failure by throwing, and Run then records methodCode after any more specific
// codes, so the chain leads from the cause to the method. The caller receives the thrown code, not
// methodCode. scope is declared first so that it ends last and publishes the chain with that final
// record in it.
template <class Work>
HRESULT CVarnoXBFlows::Run(HRESULT methodCode, Work work) {
    const ReportScope scope;
    const HRESULT hr = QVR::CatchHResult([&] {
        work();
        return S_OK;
    });
    if (FAILED(hr))
        Reports().Record(methodCode);
    return hr;
}

// Does not return, so code after a check that calls it can rely on what was checked.
void CVarnoXBFlows::Fail(HRESULT hr) {
    Reports().Record(hr);
    throw ComError(hr);
}

// The chain and the caller get different codes: TLB_QVR_E_NO_FLOW_ITEM is recorded,
// TLB_QVR_E_NOTEXIST is returned.
void CVarnoXBFlows::NotFound() {
    Reports().Record(TLB_QVR_E_NO_FLOW_ITEM);
    throw ComError(TLB_QVR_E_NOTEXIST);
}

// Called before any other step, so that the caller finds null and no stale pointer when a later
// step fails.
template <class T>
void CVarnoXBFlows::ClearOut(T** out) {
    if (!out)
        Fail(E_POINTER);
    *out = nullptr;
}

CComPtr<IXMLDOMElement> CVarnoXBFlows::FlowsElement() {
    CComPtr<IXMLDOMElement> element;
    // Compares with S_OK and not with FAILED, so a success code such as S_FALSE also counts as an
    // invalid object.
    if (GetNode(&element) != S_OK)
        Fail(TLB_QVR_E_INVALIDOBJ);
    return element;
}

// Tries index as a position first and as an identifier only when it does not convert to VT_I4, so
// the text 2 means the second live flow. No value comes back only for FlowOrNone, with position 0
// or an empty identifier. With Selection::Flow those cases throw, which is why callers may
// dereference the result unchecked.
std::optional<CVarnoXBFlows::Selected> CVarnoXBFlows::Select(IXMLDOMElement* flows, const VARIANT& index,
                                                             Selection use) {
    CComVariant position;
    if (SUCCEEDED(VariantChangeType(&position, &index, 0, VT_I4))) {
        // The lowest position is 1 when a flow is required and 0 when none is allowed. An empty
        // variant converts to 0 and is treated the same way.
        if (position.lVal < (use == Selection::Flow ? 1 : 0))
            Fail(E_INVALIDARG);
        if (position.lVal == 0)
            return std::nullopt;
        const CComPtr<IXMLDOMNodeList> live = SelectNodes(flows, kLiveFlows);
        if (position.lVal > LengthOf(live))
            NotFound();
        // Positions count from 1 and node lists from 0. With three live flows, position 3 reads
        // item 2 and position 4 is not found.
        CComPtr<IXMLDOMElement> element = ElementAt(live, position.lVal - 1);
        if (!element)
            NotFound();
        CComBSTR id = RequiredAttribute(element, u"id");
        return Selected{element, id};
    }
    if (index.vt != VT_BSTR)
        Fail(E_INVALIDARG);
    const CComBSTR id(static_cast<int>(SysStringLen(index.bstrVal)), index.bstrVal);
    if (use == Selection::FlowOrNone && id.Length() == 0)
        return std::nullopt;
    // This search covers marked flows too, unlike the one by position, so deleteonrevoke has to be
    // checked afterwards. A marked flow is answered like an absent one.
    CComPtr<IXMLDOMElement> element = SelectElement(flows, u"flow" + AttributeEquals(u"id", id.view()));
    if (!element || RequiredAttribute(element, u"deleteonrevoke").view() == u"true")
        NotFound();
    return Selected{element, id};
}

// The handler is given a path below m_bstrPath, not the element. A null id selects the last flow,
// which is how New reaches an element whose identifier is still empty.
HRESULT CVarnoXBFlows::GetFlowObject(const CComBSTR* id, IVarnoXBFlow** flow) {
    std::u16string path(m_bstrPath.view());
    path += id ? u"/flow" + AttributeEquals(u"id", id->view()) : u"/flow[position()=last()]";
    return CVarnoXBFlowHandler::Create(m_spDocument, CComBSTR(path), static_cast<IVarnoXBFlows*>(this), flow);
}

CComPtr<IVarnoXBFlow> CVarnoXBFlows::HandlerOf(const CComBSTR* id) {
    CComPtr<IVarnoXBFlow> handler;
    if (FAILED(GetFlowObject(id, &handler)) || !handler) {
        Reports().Record(TLB_QVR_E_FAIL_CREATE_HANDLER);
        throw ComError(TLB_QVR_E_OBJCREATION);
    }
    return handler;
}

// Returns true when no profile uses the flow, and both callers go on with a removal only then. A
// use is a property value below any profile in the document whose text equals the identifier
// exactly.
bool CVarnoXBFlows::FindProfilesUsingFlow(const CComBSTR& id) {
    const std::u16string path =
        u"//profile/properties/property/value/text()[.=" + tessaly::xml::quoteXPathLiteral(id.view()) + u"]";
    CComPtr<IXMLDOMNode> used;
    throwIfFailed(m_spDocument->selectSingleNode(CComBSTR(path), &used));
    return !used;
}

void CVarnoXBFlows::RemoveOrRevoke(IXMLDOMElement* flows, IXMLDOMElement* flow, const CComBSTR& id) {
    // Called only for its check: a flow without a count child throws before anything is changed.
    RequiredChildElement(flow, u"count");
    // With living handlers the element stays in the document and is only marked, which takes it
    // out of the kLiveFlows selection. Without them it is removed at once.
    if (LiveHandlers::Instance().Count(id.view()) > 0)
        SetExistingAttribute(flow, u"deleteonrevoke", u"true");
    else
        RemoveChild(flows, flow);
}

HRESULT CVarnoXBFlows::get_Item(VARIANT index, IVarnoXBFlow** flow) {
    return Run(TLB_QVR_E_FAIL_FLOWS_ITEM, [&] {
        ClearOut(flow);
        const CComPtr<IXMLDOMElement> flows = FlowsElement();
        const Selected selected = *Select(flows, index, Selection::Flow);
        *flow = HandlerOf(&selected.id).Detach();
    });
}

HRESULT CVarnoXBFlows::get_Count(LONG* count) {
    return Run(TLB_QVR_E_FAIL_FLOWS_COUNT, [&] {
        if (!count)
            Fail(E_POINTER);
        *count = 0;
        *count = LengthOf(SelectNodes(FlowsElement(), kLiveFlows));
    });
}

HRESULT CVarnoXBFlows::get__NewEnum(IUnknown** enumerator) {
    return Run(TLB_QVR_E_FAIL_FLOWS_NEWENUM, [&] {
        ClearOut(enumerator);
        std::vector<CComVariant> handlers;
        // A handler is made for each live flow before the enumerator exists, so a single flow that
        // cannot be opened fails the whole call.
        for (const auto& element : ElementsOf(SelectNodes(FlowsElement(), kLiveFlows))) {
            const CComBSTR id = RequiredAttribute(element, u"id");
            // The temporary from HandlerOf lives until the end of this statement, long enough for
            // the variant to take its own reference.
            handlers.emplace_back(static_cast<IDispatch*>(HandlerOf(&id).p));
        }
        CComPtr<IEnumVARIANT> made;
        throwIfFailed(tessaly::com::makeEnumVariant(handlers.data(), handlers.data() + handlers.size(),
                                                    nullptr, &made));
        throwIfFailed(made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(enumerator)));
    });
}

// The class is checked before the document is touched: the text must name a class, and that class
// must belong to the flow category. Only then is the element built and appended, and it is taken
// out again if no handler can be made.
HRESULT CVarnoXBFlows::New(BSTR progId, IVarnoXBFlow** flow) {
    return Run(TLB_QVR_E_FAIL_FLOWS_NEW, [&] {
        ClearOut(flow);
        const CComPtr<IXMLDOMElement> flows = FlowsElement();
        // A null progId is treated as an empty text.
        const CComBSTR given(static_cast<int>(SysStringLen(progId)), progId ? progId : u"");
        CLSID clsid{};
        if (!ClassOfFlow(given, &clsid)) {
            Reports().Record(TLB_QVR_E_INVALID_PROGID_CLSID);
            throw ComError(TLB_QVR_E_INVALIDPROGID);
        }
        CComPtr<ICatInformation> categories;
        throwIfFailed(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL,
                                       IID_ICatInformation, reinterpret_cast<void**>(&categories)));
        const CATID flowCategory = CATID_VarnoXBFlow;
        // A class outside the category gives S_FALSE, which FAILED would let through, hence the
        // comparison with S_OK. ULONG(-1) with a null list leaves required categories out of the
        // test.
        if (categories->IsClassOfCategories(clsid, 1, &flowCategory, ULONG(-1), nullptr) != S_OK) {
            Reports().Record(TLB_QVR_E_NOT_FLOW_CATEGORY);
            throw ComError(E_INVALIDARG);
        }

        const CComPtr<IXMLDOMElement> element = CreateElement(flows, u"flow");
        kortaval::SetAttribute(element, u"progid", given.view());
        kortaval::SetAttribute(element, u"deleteonrevoke", u"false");
        kortaval::SetAttribute(element, u"defaultflow", u"false");
        kortaval::SetAttribute(element, u"id", u"");
        AppendChild(element, CreateElement(flows, u"flowdata"));
        // Every flow needs this child: RemoveOrRevoke and PersistFlowsToXML throw for a flow
        // without it.
        const CComPtr<IXMLDOMElement> count = CreateElement(flows, u"count");
        kortaval::SetAttribute(count, u"persist", u"false");
        throwIfFailed(count->put_text(CComBSTR(u"0")));
        AppendChild(element, count);
        AppendChild(flows, element);

        CComPtr<IVarnoXBFlow> handler;
        // The null id picks the last flow, so no other flow may be appended between AppendChild
        // above and this call.
        if (FAILED(GetFlowObject(nullptr, &handler)) || !handler) {
            // A flow without an identifier would make Item and _NewEnum fail for every flow.
            RemoveChild(flows, element);
            Reports().Record(TLB_QVR_E_FAIL_CREATE_HANDLER);
            throw ComError(TLB_QVR_E_OBJCREATION);
        }
        *flow = handler.Detach();
    });
}

HRESULT CVarnoXBFlows::Save(BSTR, VARIANT_BOOL) {
    return E_NOTIMPL;
}

HRESULT CVarnoXBFlows::Remove(VARIANT flow) {
    return Run(TLB_QVR_E_FAIL_FLOWS_REMOVE, [&] {
        const CComPtr<IXMLDOMElement> flows = FlowsElement();
        const Selected selected = *Select(flows, flow, Selection::Flow);
        // False means that a profile still refers to the flow, and the removal is refused before
        // anything changes.
        if (!FindProfilesUsingFlow(selected.id))
            Fail(TLB_QVR_E_REFERENCEEXISTS);
        RemoveOrRevoke(flows, selected.element, selected.id);
    });
}

HRESULT CVarnoXBFlows::RemoveAll() {
    return Run(TLB_QVR_E_FAIL_FLOWS_REMOVEALL, [&] {
        const CComPtr<IXMLDOMElement> flows = FlowsElement();
        // ChildNodes has copied the list, so removing a flow does not disturb the loop. A child
        // that is not an element, even a comment, ends the call with an error, and flows removed
        // before it stay removed.
        for (const auto& node : ChildNodes(flows)) {
            CComPtr<IXMLDOMElement> flow;
            if (FAILED(node->QueryInterface(&flow)) || !flow)
                throw ComError(TLB_QVR_E_XML_ERR);
            const CComBSTR id = RequiredAttribute(flow, u"id");
            // Flows in use and flows already marked are left in place without an error, so S_OK
            // does not mean that the collection is empty.
            if (!FindProfilesUsingFlow(id) || RequiredAttribute(flow, u"deleteonrevoke").view() == u"true")
                continue;
            RemoveOrRevoke(flows, flow, id);
        }
    });
}

HRESULT CVarnoXBFlows::get_DefaultFlow(VARIANT* flow) {
    return Run(TLB_QVR_E_FAIL_FLOWS_GETDEFAULT, [&] {
        if (!flow)
            Fail(E_POINTER);
        // Releases what the caller's variant holds, so it must be a valid variant on entry.
        VariantClear(flow);
        // Without a default flow the answer is an empty text, which put_DefaultFlow accepts in
        // turn as no flow.
        CComBSTR id(u"");
        if (const CComPtr<IXMLDOMElement> current = SelectElement(FlowsElement(), kDefaultFlow))
            id = RequiredAttribute(current, u"id");
        flow->vt = VT_BSTR;
        flow->bstrVal = id.Detach();
    });
}

HRESULT CVarnoXBFlows::put_DefaultFlow(VARIANT flow) {
    return Run(TLB_QVR_E_FAIL_FLOWS_SETDEFAULT, [&] {
        const CComPtr<IXMLDOMElement> flows = FlowsElement();
        // Selecting comes first, so a bad index throws while the old default is still in place.
        const std::optional<Selected> selected = Select(flows, flow, Selection::FlowOrNone);
        // The old default is cleared before the new one is set. In the reverse order, choosing the
        // current default again would end with no default at all.
        if (const CComPtr<IXMLDOMElement> current = SelectElement(flows, kDefaultFlow))
            SetExistingAttribute(current, u"defaultflow", u"false");
        if (selected)
            SetExistingAttribute(selected->element, u"defaultflow", u"true");
    });
}

HRESULT CVarnoXBFlows::PersistFlowsToXML() {
    return Run(TLB_QVR_E_FAIL_FLOWS_PERSIST, [&] {
        for (const auto& element : ElementsOf(SelectNodes(FlowsElement(), kLiveFlows))) {
            RequiredChildElement(element, u"count");
            // Only a flow whose object lives has settings that its element does not hold yet.
            CComBSTR id;
            if (!FindAttribute(element, u"id", std::addressof(id)) ||
                LiveHandlers::Instance().Count(id.view()) == 0)
                continue;
            CComPtr<IVarnoXBFlow> handler;
            // This nested call adds its records to the chain of the running one, so a failure
            // shows both method codes.
            throwIfFailed(get_Item(CComVariant(id), &handler));
            CComPtr<IVarnoXBFlowInternal> internal;
            throwIfFailed(handler->QueryInterface(&internal));
            // The first flow that fails ends the loop: those before it are already persisted,
            // those after it are not tried. Its identifier goes into the record to tell which one
            // it was.
            if (FAILED(internal->Persist())) {
                Reports().Record(TLB_QVR_E_FAIL_FLOWS_PERSIST_AFLOW, id.utf8());
                throw ComError(TLB_QVR_E_INVALIDOBJ);
            }
        }
    });
}

HRESULT CVarnoXBFlows::get_Parent(IDispatch** parent) {
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

} // namespace kortaval
