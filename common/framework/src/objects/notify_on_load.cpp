#include "framework/notify_on_load.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "com/combstr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/application_object.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"

namespace QVR {
namespace {

// The leading decimal number of the text, as atol reads it, held to the range of LONG.
LONG leadingNumber(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<LONG>(
        std::clamp<long long>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

} // namespace

NotifyOnLoadEntry::NotifyOnLoadEntry(CComPtr<IXMLDOMNode> n)
    : node(std::move(n)), priority(leadingNumber(GetAttributeValue(node, "priority"))) {}

std::vector<NotifyOnLoadEntry> SortChildrenByPriority(IXMLDOMNodeList* children) {
    std::vector<NotifyOnLoadEntry> entries;
    if (!children)
        return entries;
    for (;;) {
        CComPtr<IXMLDOMNode> node;
        tessaly::com::throwIfFailed(children->nextNode(&node));
        if (!node)
            break;
        entries.emplace_back(std::move(node));
    }
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const NotifyOnLoadEntry& a, const NotifyOnLoadEntry& b) { return a.priority < b.priority; });
    return entries;
}

HRESULT CreateNotifyOnLoadObject(IUnknown* walker, IXMLDOMNode* node, IVarnoXBNotify** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return CatchHResult([&] {
        if (GetAttributeValue(node, "notifyonload") == "false")
            return S_FALSE;
        const CComBSTR guid = GetAttributeText(node, "GUID");
        if (guid.Length() == 0)
            return S_FALSE;
        const bool named = GetAttributeValue(node, "iscollection") == "true";
        CLSID clsid{};
        HRESULT hr = CLSIDFromString(guid, &clsid);
        if (FAILED(hr))
            return hr;
        CComPtr<IVarnoXBClassFactory> factory;
        hr = CoGetClassObject(
            clsid, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
            nullptr, __uuidof(IVarnoXBClassFactory), reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        CComPtr<IVarnoCasperon> application;
        GetApplicationObject(walker, &application);
        CComPtr<IUnknown> created;
        hr = factory->CreateInstance(nullptr, node, CComBSTR(u"self::node()"), application,
                                     named ? TRUE : FALSE, IID_IUnknown, reinterpret_cast<void**>(&created));
        if (FAILED(hr))
            return hr;
        return SUCCEEDED(created->QueryInterface(object)) ? S_OK : S_FALSE;
    });
}

HRESULT ApplyNotifyOnLoad(IUnknown* walker, IXMLDOMNode* node, BOOL save) {
    if (!node)
        return E_POINTER;
    CComPtr<IVarnoXBNotify> object;
    HRESULT hr = CreateNotifyOnLoadObject(walker, node, &object);
    if (FAILED(hr))
        return hr;
    if (object) {
        BOOL skipChildren = FALSE;
        hr = save ? object->OnSaveNotify(&skipChildren) : object->OnLoadNotify(&skipChildren);
        if (FAILED(hr) || skipChildren)
            return FAILED(hr) ? hr : S_OK;
    }
    CComPtr<IXMLDOMNodeList> children;
    hr = node->get_childNodes(&children);
    if (FAILED(hr))
        return hr;
    std::vector<NotifyOnLoadEntry> entries;
    hr = CatchHResult([&] {
        entries = SortChildrenByPriority(children);
        return S_OK;
    });
    for (const NotifyOnLoadEntry& entry : entries) {
        if (FAILED(hr))
            break;
        hr = ApplyNotifyOnLoad(walker, entry.node, save);
    }
    return hr;
}

} // namespace QVR
