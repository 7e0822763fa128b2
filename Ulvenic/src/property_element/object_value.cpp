/*
 * Turns the class name, path template and id text held by an element into a live object, and reads
 * the id back from such an object. The path is built first, then the class is looked up, and its
 * factory creates the object with its context and parent.
 */
#include "property_element/object_value.h"

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "framework/attributes.h"

namespace ulvenic {
namespace {

constexpr std::u16string_view idToken = u"%id%";

} // namespace

std::optional<CComBSTR> ObjectIdText(IDispatch* object) {
    DISPPARAMS none{};
    CComVariant value;
    CComVariant text;
    if (FAILED(object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                              &value, nullptr, nullptr)) ||
        FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return std::nullopt;
    return CComBSTR(tessaly::com::view(text.bstrVal));
}

// An empty path and no path differ: ResolveObjectValue still creates an object for an empty path,
// but gives up when there is none. The template a[@id='%id%'] with the text 7 gives a[@id='7'].
std::optional<std::u16string> ObjectValuePath(IXMLDOMNode* element) {
    std::u16string path(QVR::GetAttributeText(element, "objectref").view());
    if (path.find(idToken) == std::u16string::npos)
        return std::u16string();
    CComBSTR id;
    if (FAILED(element->get_text(&id)))
        return std::nullopt;
    const std::u16string_view idText = id.view();
    // Both kinds of quote are refused, since the template may use either around the id.
    if (idText.find_first_of(u"'\"") != std::u16string_view::npos)
        return std::nullopt;
    // The search resumes behind the inserted id, so an id that itself contains the token is not
    // expanded again and the loop ends.
    for (std::size_t at = path.find(idToken); at != std::u16string::npos;
         at = path.find(idToken, at + idText.size()))
        path.replace(at, idToken.size(), idText);
    return path;
}

CComPtr<IDispatch> ResolveObjectValue(const ValueOwner& owner, IXMLDOMNode* element) {
    try {
        DOMNodeType type = NODE_INVALID;
        if (!element || FAILED(element->get_nodeType(&type)) || type != NODE_ELEMENT)
            return nullptr;
        const CComBSTR progId = QVR::GetAttributeText(element, "progid");
        const auto path = ObjectValuePath(element);
        CLSID clsid{};
        if (!path || FAILED(CLSIDFromProgID(progId, &clsid)))
            return nullptr;
        // The class's own factory interface is needed because CoCreateInstance has no parameters
        // for a context node, a path or a parent.
        CComPtr<IVarnoXBClassFactory> factory;
        if (FAILED(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IVarnoXBClassFactory,
                                    reinterpret_cast<void**>(&factory))))
            return nullptr;
        CComPtr<IDispatch> object;
        if (FAILED(factory->CreateInstance(nullptr, owner.context, CComBSTR(std::u16string_view(*path)),
                                           owner.object, FALSE, IID_IDispatch,
                                           reinterpret_cast<void**>(&object))))
            return nullptr;
        return object;
    } catch (const std::exception&) {
        // DOM errors and other standard exceptions become the same null answer as a failed step.
        return nullptr;
    }
}

} // namespace ulvenic
