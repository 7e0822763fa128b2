/*
 * Reads profile templates and keeps the answers of one template per profile type.
 * LoadTemplateProfile parses the document anew on each call and turns what TemplateProfile raises
 * into reports, while CTemplateCache calls it only for a type it does not hold yet. Callers of the
 * cache get a clone or a number, so the kept element stays as it was loaded.
 */
#include "profile_creation/template_profile.h"

#include <limits>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "os/resource_module.h"
#include "profile/profile_element.h"
#include "profile/profile_keywords.h"
#include "profile_creation/creation_report.h"
#include "xml/dom.h"

namespace ulvenic {
namespace {

using tessaly::com::ComError;

// The number of a maxlength attribute's leading digits (at most the largest LONG); 9999 for none or 0.
LONG MaxLengthOf(IXMLDOMNode* profile) {
    const std::string text = ProfileAttribute(profile, u"maxlength").utf8();
    constexpr LONG largest = std::numeric_limits<LONG>::max();
    LONG length = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        const LONG digit = c - '0';
        // The test comes before the multiplication so that it cannot overflow. With 214748364
        // read, a 7 gives 2147483647 exactly, while for an 8 the bound is 214748363 and the length
        // becomes the largest LONG. Further digits leave it there.
        length = length > (largest - digit) / 10 ? largest : length * 10 + digit;
    }
    return length == 0 ? defaultMaxNameLength : length;
}

// The template's profile of the type; each failure is raised as the code it reports.
CComPtr<IXMLDOMNode> TemplateProfile(std::u16string_view url, QvrProfileType type) {
    CComPtr<IXMLDOMDocument> document;
    // The free-threaded class matters because a cached element is used by whichever thread asks
    // for it, after the cache's lock is released.
    if (FAILED(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&document))) ||
        !document)
        throw ComError(TLB_QVR_E_FAIL_PROF_XML_TEMPLATE);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Loading must be synchronous, or load could return before the document is parsed.
    document->put_async(VARIANT_FALSE);
    // A failed load can answer S_FALSE, which FAILED would let pass; hence the comparison with
    // S_OK.
    if (document->load(CComVariant(CComBSTR(url)), &loaded) != S_OK || loaded != VARIANT_TRUE)
        throw ComError(TLB_QVR_E_FAIL_PROF_XML_TEMPLATE);
    CComPtr<IXMLDOMElement> root;
    if (document->get_documentElement(&root) != S_OK || !root)
        throw ComError(TLB_QVR_E_XML_ERR);
    // A type without a keyword looks for an empty profiletype, which normally selects nothing and
    // ends as an invalid template.
    const std::u16string path =
        u"profile[@profiletype=\"" + tessaly::com::toUtf16(ProfileTypeKeyword(type)) + u"\"]";
    CComPtr<IXMLDOMNode> profile;
    if (root->selectSingleNode(CComBSTR(std::u16string_view(path)), &profile) != S_OK || !profile)
        throw ComError(TLB_QVR_E_INVALID_PROF_XML_TEMPLATE);
    return profile;
}

} // namespace

CComBSTR GetLocalTemplateUrl() {
    return CComBSTR(std::string_view("res://" + tessaly::os::currentModuleFileName() + "/xml/106"));
}

bool LoadTemplateProfile(std::u16string_view url, QvrProfileType type, IXMLDOMNode** element,
                         LONG* maxLength) {
    if (element)
        *element = nullptr;
    if (maxLength)
        *maxLength = defaultMaxNameLength;
    try {
        const CComPtr<IXMLDOMNode> profile = TemplateProfile(url, type);
        if (maxLength)
            *maxLength = MaxLengthOf(profile);
        // The length is read first, so an exception there leaves *element null. Detach passes on
        // the reference of the temporary copy, which the caller must release.
        if (element)
            *element = CComPtr<IXMLDOMNode>(profile).Detach();
        return true;
    } catch (const ComError& e) {
        CreationReport::ReportError(e.hr());
    } catch (const std::exception&) {
        CreationReport::ReportError(TLB_QVR_E_XML_ERR);
    }
    // Has to follow one of the reports above, which start the chain that this closing message is
    // added to.
    CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_NODE_FROM_PROF_XML_TEMPLATE);
    return false;
}

CTemplateCache::Profile CTemplateCache::Load(QvrProfileType type) {
    // The lock is held through the load, so threads that ask for the same type at once load it a
    // single time. The entry is returned by value and carries its own reference to the element.
    const std::lock_guard lock(mutex_);
    if (const auto found = profiles_.find(type); found != profiles_.end())
        return found->second;
    Profile profile;
    if (!LoadTemplateProfile(url_, type, &profile.element, &profile.maxLength))
        throw ComError(TLB_QVR_E_XML_ERR);
    return profiles_.emplace(type, profile).first->second;
}

LONG CTemplateCache::MaxNameLength(QvrProfileType type) {
    return Load(type).maxLength;
}

CComPtr<IXMLDOMNode> CTemplateCache::CopyOfElement(QvrProfileType type) {
    CComPtr<IXMLDOMNode> copy;
    tessaly::com::throwIfFailed(Load(type).element->cloneNode(VARIANT_TRUE, &copy));
    if (!copy)
        throw ComError(TLB_QVR_E_XML_ERR);
    return copy;
}

CTemplateCache& LocalTemplates() {
    // Built on the first call; the language makes other threads wait until the cache is
    // constructed.
    static CTemplateCache cache(std::u16string(GetLocalTemplateUrl().view()));
    return cache;
}

LONG GetMaxNameLength() {
    return LocalTemplates().MaxNameLength(qvrProfileType_Desktop);
}

} // namespace ulvenic
