/*
 * Puts one shared flow object behind the handlers of a flow and moves its settings between the
 * document and that object. Construction takes the registered object when the flow has live
 * handlers, else creates, fills and registers one, and then counts this handler. During Load and
 * Save the flow object is given this handler as its property bag, so m_bag is filled before Load
 * and written to the element after Save. The last release revokes the object, then either saves
 * its settings or removes the element.
 */
#include "handler/varno_xb_flow_handler.h"

#include <optional>

#include "com/bstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "document/flow_element.h"
#include "framework/com_guard.h"
#include "handler/flow_settings_xml.h"
#include "handler/live_handlers.h"

namespace kortaval {
namespace {

using tessaly::com::ComError;

constexpr char kDocumentMutexName[] = "VarnoXBMutexXML";
constexpr char16_t kObjectReference[] = u"/casperon/flows/flow[@id='%id%']";

// Holds the document mutex, when the handler could open it, for one scope.
class DocumentLock {
public:
    explicit DocumentLock(tessaly::os::NamedMutex* mutex) {
        if (mutex)
            lock_.emplace(*mutex);
    }

private:
    std::optional<tessaly::os::NamedMutexLock> lock_;
};

// The identifier the flow object reports: a non-empty text, else nothing.
std::optional<std::u16string> ReportedId(IVarnoXBFlow* flow) {
    CComVariant id;
    // A failed call, a value that is no string and an empty string all count as no identifier.
    if (FAILED(flow->get_ID(&id)) || id.vt != VT_BSTR || SysStringLen(id.bstrVal) == 0)
        return std::nullopt;
    return std::u16string(tessaly::com::view(id.bstrVal));
}

// A null name becomes an empty key, which Read and Write refuse.
std::string KeyOf(LPCOLESTR name) {
    return name ? tessaly::com::toUtf8(std::u16string_view(name)) : std::string();
}

} // namespace

CVarnoXBFlowHandler::CVarnoXBFlowHandler() {
    try {
        m_mutex = std::make_unique<tessaly::os::NamedMutex>(kDocumentMutexName);
    } catch (...) {
        // without the mutex the handler works unguarded
    }
}

HRESULT CVarnoXBFlowHandler::Create(IUnknown* node, const CComBSTR& path, IUnknown* parent,
                                    IVarnoXBFlow** flow) {
    auto* factory = new (std::nothrow) CComObjectNoLock<QVR::CXBClassFactory<CVarnoXBFlowHandler>>();
    if (!factory)
        return E_OUTOFMEMORY;
    // The factory starts without a reference; this one keeps it alive during CreateInstance, and
    // the Release below frees it.
    factory->AddRef();
    const HRESULT hr = factory->CreateInstance(nullptr, node, path, parent, FALSE, IID_IVarnoXBFlow,
                                               reinterpret_cast<void**>(flow));
    factory->Release();
    return hr;
}

CComPtr<IXMLDOMElement> CVarnoXBFlowHandler::Element() {
    CComPtr<IXMLDOMElement> element;
    // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE also
    // counts as no element.
    if (GetNode(&element) != S_OK) {
        Reports().Record(TLB_QVR_E_INVALIDOBJ);
        throw ComError(TLB_QVR_E_INVALIDOBJ);
    }
    return element;
}

// The recorded code names the registry as the cause, while the caller gets the more general object
// creation error.
CComPtr<IVarnoXBRegisterInternal> CVarnoXBFlowHandler::ObjectRegistry() {
    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBRegisterInternal> registry;
    if (FAILED(GetParent(&application)) || !application || FAILED(application->QueryInterface(&registry)) ||
        !registry) {
        Reports().Record(TLB_QVR_E_FAIL_COCREATE_REGISTER);
        throw ComError(TLB_QVR_E_OBJCREATION);
    }
    return registry;
}

HRESULT CVarnoXBFlowHandler::LoadFlow() {
    const ReportScope scope;
    // The lock spans the whole load because Count and Add each guard only themselves. Without it,
    // two handlers could both see a count of 0 and each create an object for the same flow.
    const DocumentLock lock(m_mutex.get());
    const HRESULT hr = QVR::CatchHResult([&] {
        LoadFlowSteps();
        return S_OK;
    });
    if (FAILED(hr))
        Reports().Record(TLB_QVR_E_FAIL_FLOW_HANDLER_FINAL_CONSTRUCTOR);
    return hr;
}

void CVarnoXBFlowHandler::LoadFlowSteps() {
    const CComPtr<IXMLDOMElement> element = Element();
    // A flow marked as removed gets no further handlers, even while older ones still hold its
    // object.
    if (RequiredAttribute(element, u"deleteonrevoke").view() == u"true") {
        Reports().Record(TLB_QVR_E_FAIL_CREATE_REMOVED_FLOW);
        throw ComError(TLB_QVR_E_NOTEXIST);
    }
    const CComBSTR id = RequiredAttribute(element, u"id");
    // Looked up before any object is created, so an element without a count fails before anything
    // is registered.
    const CComPtr<IXMLDOMElement> count = RequiredChildElement(element, u"count");
    LiveHandlers& live = LiveHandlers::Instance();
    // A new flow has an empty identifier, under which no handler is ever counted, so it takes the
    // creating branch.
    if (live.Count(id.view()) > 0) {
        m_spFlow = GetRegisteredFlow(id);
        m_liveId = id.view();
    } else {
        m_liveId = CreateFlowObject(element, id);
    }
    // The table's number leads and the element's text is a copy of it: the first handler writes 1,
    // the second 2.
    if (FAILED(count->put_text(CComBSTR(Decimal(live.Add(m_liveId))))))
        throw ComError(TLB_QVR_E_XML_ERR);
}

std::u16string CVarnoXBFlowHandler::CreateFlowObject(IXMLDOMElement* element, const CComBSTR& id) {
    const Recorder reports = Reports();
    CLSID clsid{};
    if (!ClassOfFlow(RequiredAttribute(element, u"progid"), &clsid)) {
        reports.Record(TLB_QVR_E_INVALID_PROGID_CLSID);
        throw ComError(TLB_QVR_E_INVALIDPROGID);
    }
    CComPtr<IVarnoXBFlow> flow;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IVarnoXBFlow,
                                reinterpret_cast<void**>(&flow)))) {
        reports.Record(TLB_QVR_E_OBJCREATION);
        throw ComError(TLB_QVR_E_OBJCREATION);
    }
    const auto persistOf = [&] {
        CComPtr<IPersistPropertyBag> persist;
        if (const HRESULT hr = flow->QueryInterface(&persist); FAILED(hr)) {
            reports.Record(hr);
            throw ComError(hr);
        }
        return persist;
    };
    std::optional<std::u16string> reported;
    // An empty identifier means a flow without saved settings: the object starts with InitNew and
    // must supply its own identifier. Otherwise it is loaded from the element and must still
    // report one afterwards.
    if (id.Length() == 0) {
        tessaly::com::throwIfFailed(persistOf()->InitNew());
        reported = ReportedId(flow);
        if (!reported) {
            reports.Record(TLB_QVR_E_FLOW_INIT_NO_ID);
            throw ComError(TLB_QVR_E_INVALIDOBJ);
        }
        // The attribute has to be set before the path is changed below, or the new path would find
        // no element.
        kortaval::SetAttribute(element, u"id", *reported);
        // Bound by the identifier from now on, whatever flows are added later.
        std::u16string path(m_bstrPath.view());
        // A path ending in flow[3] is cut back to flow and gets the identifier condition instead.
        // Left as a position, it could point to another flow once an earlier one is removed.
        if (const auto bracket = path.rfind(u'['); bracket != std::u16string::npos)
            path.resize(bracket);
        m_bstrPath = CComBSTR(path + AttributeEquals(u"id", *reported));
    } else {
        try {
            // The bag must be full before Load, since the flow object gets its values through
            // Read.
            LoadSettingsFromElement(element, m_bag);
        } catch (const ComError&) {
            reports.Record(TLB_QVR_E_FLOW_FAIL_LOAD_XML_PB);
            throw ComError(E_UNEXPECTED);
        }
        if (FAILED(persistOf()->Load(static_cast<IPropertyBag*>(this), nullptr))) {
            reports.Record(TLB_QVR_E_FAIL_LOAD_FLOW_FROM_PROPBAG);
            throw ComError(TLB_QVR_E_INVALIDOBJ);
        }
        reported = ReportedId(flow);
        if (!reported) {
            reports.Record(TLB_QVR_E_LOADED_FLOW_NO_ID);
            throw ComError(TLB_QVR_E_INVALIDOBJ);
        }
    }
    // Registered under the identifier the object reports. The same text is returned and becomes
    // m_liveId, so counting and revoking later use the same name.
    if (FAILED(ObjectRegistry()->RegisterXBObject(CComBSTR(*reported), flow))) {
        reports.Record(TLB_QVR_E_FAIL_REG_FLOW);
        throw ComError(E_FAIL);
    }
    // Set only after registration has succeeded; until then OnRelease has nothing to undo.
    m_spFlow = flow;
    return *reported;
}

CComPtr<IVarnoXBFlow> CVarnoXBFlowHandler::GetRegisteredFlow(const CComBSTR& id) {
    const Recorder reports = Reports();
    try {
        if (id.Length() == 0)
            throw ComError(E_INVALIDARG);
        CComPtr<IDispatch> found;
        // The registry hands out a plain IDispatch, so the flow interface has to be queried from
        // it below.
        if (FAILED(ObjectRegistry()->GetXBObject(id, &found)) || !found) {
            reports.Record(TLB_QVR_E_FLOW_NOT_REGISTER, id.utf8());
            throw ComError(TLB_QVR_E_NOTEXIST);
        }
        CComPtr<IVarnoXBFlow> flow;
        if (const HRESULT hr = found->QueryInterface(&flow); FAILED(hr)) {
            reports.Record(hr);
            throw ComError(hr);
        }
        return flow;
    } catch (const ComError&) {
        // Adds a general report after the specific one and passes the original error on unchanged.
        reports.Record(TLB_QVR_E_FAIL_REGISTER_GET_FLOW);
        throw;
    }
}

void CVarnoXBFlowHandler::OnRelease() {
    // A handler whose load failed before it got an object was never counted, so it must not lower
    // the count.
    if (m_spFlow)
        PersistFlow();
}

void CVarnoXBFlowHandler::PersistFlow() {
    const ReportScope scope;
    const DocumentLock lock(m_mutex.get());
    const Recorder reports = Reports();
    // Done outside the guarded steps, so the count goes down even when the element can no longer
    // be found.
    const LONG left = LiveHandlers::Instance().Remove(m_liveId);
    const HRESULT hr = QVR::CatchHResult([&] {
        // The registry holds no reference: the last handler revokes the object under the identifier it was
        // registered with before anything else can fail.
        if (left == 0) {
            // A missing identifier is only recorded; revoking goes by m_liveId and does not need
            // it.
            if (!ReportedId(m_spFlow))
                reports.Record(TLB_QVR_E_FLOW_NO_ID);
            if (FAILED(ObjectRegistry()->RevokeXBObject(CComBSTR(m_liveId))))
                reports.Record(TLB_QVR_E_FAIL_REVOKE_FLOW_REG);
        }
        const CComPtr<IXMLDOMElement> element = Element();
        const CComPtr<IXMLDOMElement> count = RequiredChildElement(element, u"count");
        if (left == 0) {
            // Any text other than "false" removes the element. Its settings and count are then not
            // written, as they would go with it.
            if (RequiredAttribute(element, u"deleteonrevoke").view() != u"false") {
                CComPtr<IXMLDOMNode> parent;
                tessaly::com::throwIfFailed(element->get_parentNode(&parent));
                if (parent)
                    RemoveChild(parent, element);
                return S_OK;
            }
            // The result is not checked: a failed save records its own reports, and the count is
            // still brought up to date.
            SaveFlowSettings();
        }
        // Handlers that are not the last write only the number left; the settings wait for the
        // last one or for Persist.
        if (FAILED(count->put_text(CComBSTR(Decimal(left)))))
            throw ComError(TLB_QVR_E_XML_ERR);
        return S_OK;
    });
    if (FAILED(hr))
        reports.Record(TLB_QVR_E_FLOW_HANDLER_RELEASE_FAIL);
}

// Needs m_spFlow and expects the caller to hold the document lock, as PersistFlow and Persist both
// do.
HRESULT CVarnoXBFlowHandler::SaveFlowSettings() {
    const Recorder reports = Reports();
    const HRESULT hr = QVR::CatchHResult([&] {
        CComPtr<IXMLDOMElement> element;
        if (GetNode(&element) != S_OK)
            throw ComError(TLB_QVR_E_INVALIDOBJ);
        CComPtr<IPersistPropertyBag> persist;
        if (FAILED(m_spFlow->QueryInterface(&persist)) || !persist) {
            reports.Record(TLB_QVR_E_FLOW_NO_PPB);
            throw ComError(E_NOINTERFACE);
        }
        // Keys left from an earlier load or save would otherwise be written again beside what the
        // object saves now.
        m_bag.Clear();
        // The object hands its settings back through Write. The second TRUE asks for all
        // properties, not just changed ones, which the emptied bag needs because a missing
        // reserved key makes the writing below fail.
        if (FAILED(persist->Save(static_cast<IPropertyBag*>(this), TRUE, TRUE))) {
            reports.Record(TLB_QVR_E_FLOW_FAIL_SAVE_PB);
            throw ComError(TLB_QVR_E_INVALIDOBJ);
        }
        // An object that saves nothing leaves the element as it was, and the save still succeeds.
        if (!m_bag.Empty()) {
            try {
                WriteSettingsToElement(element, m_bag);
            } catch (const ComError&) {
                reports.Record(TLB_QVR_E_FLOW_PB_FAIL_SAVE_XML);
                throw ComError(E_FAIL);
            }
        }
        return S_OK;
    });
    if (FAILED(hr))
        reports.Record(TLB_QVR_E_FLOW_FAIL_PERSIST);
    return hr;
}

HRESULT CVarnoXBFlowHandler::Persist() {
    const ReportScope scope;
    const DocumentLock lock(m_mutex.get());
    return m_spFlow ? SaveFlowSettings() : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    const ReportScope scope;
    const std::string key = KeyOf(name);
    HRESULT hr = E_INVALIDARG;
    // A missing key leaves hr at E_INVALIDARG and is recorded twice, first as not existing and
    // then as a failed read. A stored text that does not fit the requested type gets only the
    // second report.
    if (value && !key.empty()) {
        if (const std::u16string* text = m_bag.Find(key))
            hr = FlowSettingsBag::TextToValue(*text, *value);
        else
            Reports().RecordAs(IID_IPropertyBag, TLB_QVR_E_FLOW_PB_NOEXIST, key);
    }
    if (FAILED(hr))
        Reports().RecordAs(IID_IPropertyBag, TLB_QVR_E_FLOW_FAIL_PB_READ, key);
    return hr;
}

HRESULT CVarnoXBFlowHandler::Write(LPCOLESTR name, VARIANT* value) {
    const ReportScope scope;
    const std::string key = KeyOf(name);
    std::u16string text;
    // Converted into a local text first, so a failed write leaves the key's earlier value in the
    // bag.
    const HRESULT hr = value && !key.empty() ? FlowSettingsBag::ValueToText(*value, text) : E_INVALIDARG;
    if (FAILED(hr)) {
        Reports().RecordAs(IID_IPropertyBag, TLB_QVR_E_FLOW_PB_WRITE_FAIL, key);
        return hr;
    }
    m_bag.Put(key, std::move(text));
    return S_OK;
}

// Answers the handler's own class, not that of the flow object behind it.
HRESULT CVarnoXBFlowHandler::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_FAIL;
    *clsid = CLSID_VarnoXBFlowHandler;
    return S_OK;
}

// Gives out the path pattern with %id% still in it, the same for every flow, as a new BSTR that
// the caller must free.
HRESULT CVarnoXBFlowHandler::GetObjectRef(BSTR* reference) {
    if (!reference)
        return E_INVALIDARG;
    *reference = SysAllocString(kObjectReference);
    return *reference ? S_OK : E_OUTOFMEMORY;
}

// Answered by the handler itself, so it does not depend on a flow object being present.
HRESULT CVarnoXBFlowHandler::get_Parent(IDispatch** parent) {
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

// As in the forwarders below, a handler without a flow object answers TLB_QVR_E_INVALIDOBJ;
// otherwise the object's own result is passed on unchanged.
HRESULT CVarnoXBFlowHandler::get_ID(VARIANT* id) {
    return m_spFlow ? m_spFlow->get_ID(id) : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::get_Property(BSTR name, VARIANT* value) {
    return m_spFlow ? m_spFlow->get_Property(name, value) : TLB_QVR_E_INVALIDOBJ;
}

// The change goes to the object shared by all live handlers of the flow, but this call does not
// write it to the document; Persist or the last release does.
HRESULT CVarnoXBFlowHandler::put_Property(BSTR name, VARIANT value) {
    return m_spFlow ? m_spFlow->put_Property(name, value) : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::Execute(BSTR scannedFile, BSTR jobFile, LONG window, LONG cookie,
                                     VARIANT_BOOL keepCopy, IUnknown* callback) {
    return m_spFlow ? m_spFlow->Execute(scannedFile, jobFile, window, cookie, keepCopy, callback)
                    : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::DisplayWindow(LONG window, BSTR category, VARIANT_BOOL modal) {
    return m_spFlow ? m_spFlow->DisplayWindow(window, category, modal) : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::GetHTMLDisplay(LONG window, BSTR category, BSTR* html) {
    return m_spFlow ? m_spFlow->GetHTMLDisplay(window, category, html) : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::GetProperties(BSTR query, VARIANT* names, VARIANT* values) {
    return m_spFlow ? m_spFlow->GetProperties(query, names, values) : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::SetProperties(VARIANT names, VARIANT values) {
    return m_spFlow ? m_spFlow->SetProperties(names, values) : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::GetCaps(qvrFlowCaps* caps) {
    return m_spFlow ? m_spFlow->GetCaps(caps) : TLB_QVR_E_INVALIDOBJ;
}

HRESULT CVarnoXBFlowHandler::GetOutputFilePath(BSTR* path) {
    return m_spFlow ? m_spFlow->GetOutputFilePath(path) : TLB_QVR_E_INVALIDOBJ;
}

} // namespace kortaval
