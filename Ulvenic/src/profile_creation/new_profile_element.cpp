/*
 * Builds the detached element of a new profile, from another profile's clone or from the cached
 * module template, and the profileitem that enters it in a collection. The routines that answer
 * bool run their DOM steps inside CatchHResult, or test the result themselves, and turn a failure
 * into a report and false. AppendProfileItem builds its item through CreateProfileItem and then
 * attaches it to the collection.
 */
#include "profile_creation/new_profile_element.h"

#include "UlvenicInternal.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "profile_creation/creation_report.h"
#include "profile_creation/template_profile.h"
#include "property_element/select_attribute_value.h"

namespace ulvenic {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

CComPtr<IXMLDOMNode> CopyOfProfile(IVarnoXBProfile* source) {
    CComPtr<IVarnoXBProfileInternal> internal;
    throwIfFailed(source->QueryInterface(&internal));
    CComPtr<IDispatch> copy;
    throwIfFailed(internal->CloneElement(&copy));
    CComPtr<IXMLDOMNode> element;
    // CloneElement hands its copy out as IDispatch, so a copy that is no DOM node is treated as a
    // failed XML step.
    if (!copy || FAILED(copy->QueryInterface(&element)))
        throw ComError(TLB_QVR_E_XML_ERR);
    return element;
}

} // namespace

bool CreateProfileElement(IXMLDOMNode* collection, IVarnoXBProfile* source, BSTR name, QvrProfileType type,
                          IXMLDOMNode** element) {
    const HRESULT hr = QVR::CatchHResult([&] {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        if (!collection || !name)
            return E_INVALIDARG;
        CComPtr<IXMLDOMNode> made = source ? CopyOfProfile(source) : LocalTemplates().CopyOfElement(type);
        // Replaces the name that came with the source or the template. The out pointer is set only
        // after this, so a failure here leaves it null.
        QVR::SetNodeAttribute(made, "name", CComBSTR(tessaly::com::view(name)).utf8());
        *element = made.Detach();
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return true;
    // Added after the earlier reports, because the template loader may already have put its own
    // messages in the chain.
    CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_CREATE_PROD_NODE);
    return false;
}

bool CreateProfileItem(IXMLDOMNode* collection, IXMLDOMNode* profile, IXMLDOMNode** item) {
    const HRESULT hr = QVR::CatchHResult([&] {
        *item = nullptr;
        CComPtr<IXMLDOMDocument> document;
        throwIfFailed(collection->get_ownerDocument(&document));
        CComBSTR name;
        if (!document || !SelectAttributeValue(profile, u"name", &name, nullptr))
            return E_FAIL;
        // Created by the collection's own document, so the item can be appended there without an
        // import.
        CComPtr<IXMLDOMElement> made;
        throwIfFailed(document->createElement(CComBSTR(u"profileitem"), &made));
        throwIfFailed(made->setAttribute(CComBSTR(u"name"), CComVariant(name)));
        return made->QueryInterface(item);
    });
    if (SUCCEEDED(hr))
        return true;
    CreationReport::ReportError(TLB_QVR_E_FAIL_APPEND_PROF_ITEM);
    return false;
}

bool AppendProfileItem(IXMLDOMNode* collection, IXMLDOMNode* profile) {
    CComPtr<IXMLDOMNode> item;
    // CreateProfileItem has already reported its failure, so nothing is added here.
    if (!CreateProfileItem(collection, profile, &item))
        return false;
    CComPtr<IXMLDOMNode> appended;
    if (SUCCEEDED(collection->appendChild(item, &appended)))
        return true;
    CreationReport::ReportError(TLB_QVR_E_FAIL_APPEND_PROF_ITEM);
    return false;
}

bool IsLocalProfilePath(IVarnoXBProfile* profile) {
    CComPtr<IVarnoXBProfileInternal> internal;
    throwIfFailed(profile->QueryInterface(&internal));
    CComBSTR path;
    throwIfFailed(internal->GetXPath(&path));
    // The text may stand anywhere in the path, and what follows it does not matter:
    // "/casperon/profiledata/profile[2]" matches. A null path answers false.
    return path && path.view().find(u"/casperon/profiledata/profile") != std::u16string_view::npos;
}

HRESULT SetScanDirectory(IXMLDOMNode* profile, std::string_view directory) {
    return QVR::CatchHResult([&] {
        CComPtr<IXMLDOMNode> value;
        throwIfFailed(
            profile->selectSingleNode(CComBSTR(u"properties/property[@name='scandir']/value"), &value));
        // selectSingleNode gives S_FALSE when nothing matches, which throwIfFailed lets pass, so
        // the null node has to be tested separately.
        if (!value)
            return static_cast<HRESULT>(TLB_QVR_E_XML_ERR);
        return value->put_text(CComBSTR(directory));
    });
}

} // namespace ulvenic
