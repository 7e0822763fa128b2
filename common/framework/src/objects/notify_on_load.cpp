/*
 * Creates the document object of each element that names a class and tells it of a load or a save.
 * ApplyNotifyOnLoad drives the walk: its visitor filters the elements, Notify wraps an element as
 * a DOM node and has CreateNotifyOnLoadObject make the object, and the object's answer decides
 * whether the children are visited. Failures travel through a variable beside the walk, since the
 * visitor can return only a walk step.
 */
#include "framework/notify_on_load.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "../xml/com_check.h"
#include "com/combstr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/application_object.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "xml/com_node.h"
#include "xml/element_walk.h"

namespace QVR {
namespace {

// The leading decimal number of the text, as atol reads it, held to the range of LONG.
LONG leadingNumber(std::string_view text) {
    // strtoll needs a terminated text, which a string_view does not promise. With a 32-bit LONG,
    // "12abc" gives 12, "abc" gives 0 and "3000000000" is held to 2147483647.
    const std::string terminated(text);
    errno = 0;
    const long long value = std::strtoll(terminated.c_str(), nullptr, 10);
    return static_cast<LONG>(
        std::clamp<long long>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// Whether the element gets an object: it names a class and is not kept out of the walk.
bool NamesAClass(const tessaly::xml::ElementView& element) {
    const auto guid = element.attribute("GUID");
    // Only the exact text "false" keeps an element out; a missing attribute or another letter case
    // does not.
    return guid && !guid->empty() && element.attribute("notifyonload") != "false";
}

// The element's object told of the load or the save; skipChildren as it answers.
HRESULT Notify(IUnknown* walker, const tessaly::xml::Node& element, BOOL save, BOOL& skipChildren) {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = tessaly::xml::com::wrapNode(element, IID_IXMLDOMNode, reinterpret_cast<void**>(&node));
    if (FAILED(hr))
        return hr;
    CComPtr<IVarnoXBNotify> object;
    hr = CreateNotifyOnLoadObject(walker, node, &object);
    // S_FALSE without an object is no failure: the walk goes on to the element's children.
    if (FAILED(hr) || !object)
        return hr;
    skipChildren = FALSE;
    return save ? object->OnSaveNotify(&skipChildren) : object->OnLoadNotify(&skipChildren);
}

} // namespace

HRESULT CreateNotifyOnLoadObject(IUnknown* walker, IXMLDOMNode* node, IVarnoXBNotify** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return CatchHResult([&] {
        // This test and the next match NamesAClass. Change them together, or the walk and the
        // creation will judge elements differently.
        if (GetAttributeValue(node, "notifyonload") == "false")
            return S_FALSE;
        const CComBSTR guid = GetAttributeText(node, "GUID");
        if (guid.Length() == 0)
            return S_FALSE;
        // Only a collection is created as a named object. In CComXBObject a named object removes
        // its element on final release when no child node is left, while an unnamed one leaves the
        // element in place.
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
        // The result can be ignored: when no application object is found the pointer stays null,
        // and the creation goes ahead with a null parent.
        GetApplicationObject(walker, &application);
        CComPtr<IUnknown> created;
        hr = factory->CreateInstance(nullptr, node, CComBSTR(u"self::node()"), application,
                                     named ? TRUE : FALSE, IID_IUnknown, reinterpret_cast<void**>(&created));
        if (FAILED(hr))
            return hr;
        return SUCCEEDED(created->QueryInterface(object)) ? S_OK : S_FALSE;
    });
}

bool NamesAnyClass(IXMLDOMNode* node) {
    using tessaly::xml::WalkStep;
    bool found = false;
    detail::onEngine([&] {
        tessaly::xml::walkElements(
            tessaly::xml::com::engineNodeOf(detail::require(node)),
            [&](tessaly::xml::WalkedElement& element) {
                found = NamesAClass(element);
                // One match settles the answer, so the rest of the subtree is not visited.
                return found ? WalkStep::Stop : WalkStep::Children;
            },
            {}, tessaly::xml::Visits::Marked);
    });
    return found;
}

HRESULT ApplyNotifyOnLoad(IUnknown* walker, IXMLDOMNode* node, BOOL save) {
    if (!node)
        return E_POINTER;
    using tessaly::xml::Visits;
    using tessaly::xml::WalkedElement;
    using tessaly::xml::WalkStep;
    HRESULT result = S_OK;
    const auto visit = [&](WalkedElement& element) {
        if (!NamesAClass(element))
            return WalkStep::Children;
        BOOL skipChildren = FALSE;
        element.unlocked([&] { result = Notify(walker, element.node(), save, skipChildren); });
        if (FAILED(result))
            return WalkStep::Stop;
        return skipChildren ? WalkStep::SkipChildren : WalkStep::Children;
    };
    const auto priority = [](const tessaly::xml::ElementView& element) -> long {
        return leadingNumber(element.attribute("priority").value_or(std::string_view()));
    };
    const HRESULT walked = CatchHResult([&] {
        detail::onEngine([&] {
            tessaly::xml::walkElements(tessaly::xml::com::engineNodeOf(node), visit, priority,
                                       Visits::Marked);
        });
        return S_OK;
    });
    // The object's failure comes first, because a walk that it stopped can itself end with S_OK.
    // Success codes such as S_FALSE from an object are dropped in favour of the walk's own result.
    return FAILED(result) ? result : walked;
}

} // namespace QVR
