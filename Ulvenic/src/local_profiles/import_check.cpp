/*
 * Builds a separate document from the part of a loaded file that may be imported, and throws at
 * the first thing it refuses. Run picks one profiles element, walks its items and gathers the
 * profile and flow elements to take in profiles_ and flows_, while flowIds_ keeps a flow from
 * being taken twice. Copies are made under a new root after the last item has passed, so the
 * file's document and the application's stay unchanged. The lists are not cleared between runs, so
 * CheckImport makes a new ImportCheck for each call.
 */
#include "local_profiles/import_check.h"

#include <set>
#include <string>

#include "XBSDKLib.h"
#include "com/category.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/attributes.h"
#include "kortaval/flow_classes.h"
#include "local_profiles/local_profiles.h"
#include "local_profiles/profile_paths.h"
#include "profile_creation/profile_names.h"
#include "profile_creation/scan_folders.h"
#include "profile_creation/template_profile.h"
#include "profile_flow/profile_flow.h"
#include "property_element/child_element.h"
#include "property_element/keyword_tables.h"
#include "property_element/select_attribute_value.h"
#include "xml/xpath_literal.h"

namespace ulvenic::local_profiles {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

std::vector<CComPtr<IXMLDOMNode>> SelectAll(IXMLDOMNode* node, std::u16string_view xpath) {
    CComPtr<IXMLDOMNodeList> list;
    throwIfFailed(node->selectNodes(CComBSTR(xpath), &list));
    std::vector<CComPtr<IXMLDOMNode>> nodes;
    // The end of the list is S_FALSE with a null node. The pointer is released before its address
    // is passed again, because nextNode overwrites it without releasing what it held.
    for (CComPtr<IXMLDOMNode> next; list->nextNode(&next) == S_OK && next; next.Release())
        nodes.push_back(next);
    return nodes;
}

// Answers false for a failure as well: an unknown ProgID or a category manager that cannot be
// created leads to the same refusal as a class of another category.
bool IsFlowClass(const CComBSTR& progId) {
    CLSID clsid{};
    if (progId.Length() == 0 || FAILED(CLSIDFromProgID(progId, &clsid)))
        return false;
    CComPtr<ICatInformation> categories;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                reinterpret_cast<void**>(&categories))))
        return false;
    const CATID flowCategory = CATID_VarnoXBFlow;
    // A required count of -1 with a null array leaves required categories out of the question, so
    // the implemented one decides. A class outside the category gives S_FALSE, which SUCCEEDED
    // would accept.
    return categories->IsClassOfCategories(clsid, 1, &flowCategory, ULONG(-1), nullptr) == S_OK;
}

class ImportCheck {
public:
    ImportCheck(IUnknown* collection, IXMLDOMNode* loaded, IXMLDOMNode* application)
        : collection_(collection), loaded_(loaded), application_(application),
          template_(LocalTemplates().CopyOfElement(qvrProfileType_Desktop)) {}

    CComPtr<IXMLDOMNode> Run(std::u16string_view collectionName);

private:
    // Reports the cause (when there is one) and the refused part, and raises 0x82150411.
    template <class... Inserts>
    [[noreturn]] void Refuse(const std::string& part, HRESULT cause, Inserts&&... inserts) {
        if (cause)
            CVarnoXBLocalProfiles::ReportErrorAfter({collection_, IID_IVarnoXBProfiles}, cause,
                                                    std::forward<Inserts>(inserts)...);
        CVarnoXBLocalProfiles::ReportErrorAfter({collection_, IID_IVarnoXBProfiles}, TLB_QVR_I_GENERIC_STRING,
                                                "The file's " + part + " is refused.");
        throw ComError(TLB_QVR_E_INVALIDXMLFILE);
    }
    CComPtr<IXMLDOMNode> ChosenProfiles(std::u16string_view collectionName);
    void CheckName(const CComBSTR& name, const std::string& part);
    void CheckProfile(IXMLDOMNode* profile, const std::string& part);
    void CheckObjectValues(IXMLDOMNode* profile, const std::string& part);
    // The flow of a profile that is imported or kept: one the application lacks comes from the file.
    void TakeFlow(IXMLDOMNode* profile, const std::string& part);

    // Not counted: the object lives no longer than the CheckImport call whose caller passes the
    // pointer.
    IUnknown* collection_;
    CComPtr<IXMLDOMNode> loaded_;
    CComPtr<IXMLDOMNode> application_;
    // The desktop template, the measure for OBJECT properties in CheckObjectValues.
    CComPtr<IXMLDOMNode> template_;
    std::vector<CComPtr<IXMLDOMNode>> profiles_;
    std::vector<CComPtr<IXMLDOMNode>> flows_;
    std::set<std::u16string> flowIds_;
};

// Compares names exactly and passes over candidates without one. Null means that the file has no
// profiles element; Run then has no items and returns empty containers.
CComPtr<IXMLDOMNode> ImportCheck::ChosenProfiles(std::u16string_view collectionName) {
    const auto candidates = SelectAll(loaded_, u"profiles");
    for (const auto& candidate : candidates) {
        CComBSTR name;
        if (SelectAttributeValue(candidate, u"name", &name, nullptr) && name.view() == collectionName)
            return candidate;
    }
    return candidates.empty() ? nullptr : candidates.front();
}

// A name that normalising would change is refused, not corrected, since the item and the profile
// data in the file are matched by the name as written.
void ImportCheck::CheckName(const CComBSTR& name, const std::string& part) {
    CComBSTR normalised;
    if (!NormaliseProfileName(name, &normalised) || normalised.view() != name.view())
        Refuse(part, TLB_QVR_E_BAD_PROF_NAME);
    // With 0 as the cause, Refuse reports just the refused part.
    if (!CheckProfileName(name.view(), GetMaxNameLength()))
        Refuse(part, 0);
}

// Holds each OBJECT property to the template: a property of the same name must exist there, have a
// value and be of OBJECT type too. Properties of other types are skipped.
void ImportCheck::CheckObjectValues(IXMLDOMNode* profile, const std::string& part) {
    for (const auto& property : SelectAll(profile, u"properties/property")) {
        if (PropertyTypeKeywords.Number(QVR::GetAttributeValue(property, "type")) != qvrPropType_Object)
            continue;
        const CComBSTR name = NameOf(property);
        // The name comes from the file, and a quote mark in it would otherwise end the XPath
        // literal early.
        const CComPtr<IXMLDOMNode> known = Select(
            template_, u"properties/property[@name=" + tessaly::xml::quoteXPathLiteral(name.view()) + u"]");
        const CComPtr<IXMLDOMElement> knownValue = known ? FirstChildElement(known, u"value") : nullptr;
        if (!knownValue ||
            PropertyTypeKeywords.Number(QVR::GetAttributeValue(known, "type")) != qvrPropType_Object)
            Refuse(part, TLB_QVR_E_INVALIDPROPTYPE);
        // The default is compared with the template's value element too, so neither can bring in
        // another class or path.
        for (const auto& value : SelectAll(property, u"value|default")) {
            if (QVR::GetAttributeText(value, "progid").view() !=
                QVR::GetAttributeText(knownValue, "progid").view())
                Refuse(part, TLB_QVR_E_INVALIDPROGID);
            if (QVR::GetAttributeText(value, "objectref").view() !=
                QVR::GetAttributeText(knownValue, "objectref").view())
                Refuse(part, TLB_QVR_E_INVALIDSOURCEFILE);
        }
    }
}

void ImportCheck::CheckProfile(IXMLDOMNode* profile, const std::string& part) {
    // Without a scandir value TextOf gives an empty string, and CheckScanDirectory decides on
    // that.
    const CComBSTR folder = TextOf(Select(profile, u"properties/property[@name='scandir']/value"));
    if (!CheckScanDirectory(folder.utf8()))
        Refuse(part, TLB_QVR_E_INVALID_DIRECTORY_STRING);
    const CComBSTR flowId = ProfileFlowId(profile);
    // An empty id means that the profile names no flow, which is accepted.
    if (flowId.Length() != 0 && !tessaly::com::parseGuid(flowId.view()))
        Refuse(part, TLB_QVR_E_LOADED_FLOW_NO_ID);
    CheckObjectValues(profile, part);
}

void ImportCheck::TakeFlow(IXMLDOMNode* profile, const std::string& part) {
    const CComBSTR id = ProfileFlowId(profile);
    // The tests run in this order so that an id enters flowIds_ just when the application lacks
    // the flow. If two profiles name the same such flow, the first inserts the id and takes the
    // flow, and the second finds it present and returns.
    if (id.Length() == 0 || SelectFlowById(application_, id.view()) ||
        !flowIds_.insert(std::u16string(id.view())).second)
        return;
    const CComPtr<IXMLDOMNode> flow = SelectFlowById(loaded_, id.view());
    const std::string flowPart = "flow " + id.utf8();
    if (!flow)
        Refuse(part, TLB_QVR_E_FAIL_FLOW_XPATH_SERACH, tessaly::com::toUtf8(FlowPath(id.view())));
    if (!IsFlowClass(QVR::GetAttributeText(flow, "progid")))
        Refuse(flowPart, TLB_QVR_E_NOT_FLOW_CATEGORY);
    flows_.push_back(flow);
}

// Checks all items first and builds the result afterwards. The containers are made even when they
// stay empty, because MergeContainer refuses a document that lacks the one it needs.
CComPtr<IXMLDOMNode> ImportCheck::Run(std::u16string_view collectionName) {
    const CComPtr<IXMLDOMNode> chosen = ChosenProfiles(collectionName);
    std::vector<CComPtr<IXMLDOMNode>> items;
    std::set<std::u16string> names;
    for (const auto& item :
         chosen ? SelectAll(chosen, u"profileitem") : std::vector<CComPtr<IXMLDOMNode>>{}) {
        CComBSTR name;
        if (!SelectAttributeValue(item, u"name", &name, nullptr))
            Refuse("item without a name", TLB_QVR_E_XML_ERR);
        const std::string part = "profile \"" + name.utf8() + "\"";
        CheckName(name, part);
        // Profile data is found by name, so two items of one name would mean the same profile.
        if (!names.insert(std::u16string(name.view())).second)
            Refuse(part, TLB_QVR_E_ADD_PROF_DUP_NAME, name.utf8());
        items.push_back(item);
        // A profile that the application already has stays as it is, and the file's version is
        // neither checked nor taken. Its flow may still be missing, so TakeFlow runs for it as
        // well.
        if (const CComPtr<IXMLDOMNode> kept = Select(application_, ProfileDataPath(name.view()))) {
            TakeFlow(kept, part);
            continue;
        }
        const CComPtr<IXMLDOMNode> profile = Select(loaded_, ProfileDataPath(name.view()));
        if (!profile)
            Refuse(part, TLB_QVR_E_NOTEXIST);
        CheckProfile(profile, part);
        TakeFlow(profile, part);
        profiles_.push_back(profile);
    }

    const CComPtr<IXMLDOMDocument> document = NewDocument();
    // Copies the file's own element without children, which keeps its attributes, or makes a bare
    // one when the file has none.
    const auto container = [&](const char16_t* name, IXMLDOMNode* like) {
        if (like)
            return CopyOf(like, false);
        CComPtr<IXMLDOMElement> made;
        throwIfFailed(document->createElement(CComBSTR(name), &made));
        // Both returns of the lambda must have the same type, so the element becomes a node
        // pointer here.
        return CComPtr<IXMLDOMNode>(made.p);
    };
    const CComPtr<IXMLDOMNode> root = CopyOf(loaded_, false);
    // The root has to sit in a document, because LoadFromStream selects from it by the absolute
    // path /casperon/profiles.
    Append(document, root);
    const CComPtr<IXMLDOMNode> list = container(u"profiles", chosen);
    const CComPtr<IXMLDOMNode> data = container(u"profiledata", Select(loaded_, u"profiledata"));
    const CComPtr<IXMLDOMNode> flows = container(u"flows", Select(loaded_, u"flows"));
    // The pairs point to the vectors, so the lists themselves are not copied. The result holds
    // profiles, profiledata and flows in that order, each filled with deep copies.
    for (const auto& [parent, children] : {std::pair{list, &items}, {data, &profiles_}, {flows, &flows_}}) {
        Append(root, parent);
        for (const auto& child : *children)
            Append(parent, CopyOf(child, true));
    }
    return root;
}

} // namespace

CComPtr<IXMLDOMNode> CheckImport(IUnknown* collection, IXMLDOMNode* loaded, IXMLDOMNode* application,
                                 std::u16string_view collectionName) {
    return ImportCheck(collection, loaded, application).Run(collectionName);
}

} // namespace ulvenic::local_profiles
