// Fuzz target: the description page of a copier, any bytes as the text of the validation record that the
// XML-page driver stores and reads (its layout version, FTP log-in, DNS servers and profile page). The stored
// page is the text up to its first NUL byte; the profile page is a path, and there are pages only with a
// parsed description; a driver bound again to the copier element reads the stored page and answers S_OK or
// E_UNEXPECTED.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "framework/class_factory.h"
#include "support/target.h"
#include "xml/dom.h"
#include "xml_page_driver/mirelto.h"

namespace {

using mirelto::CMirelto;

// A copier of the driver class whose stored page is the smallest one that binds.
constexpr char kCopierData[] =
    "<casperon><copierdata><copier ip=\"192.0.2.7\" GUID=\"{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}\">"
    "<configxml persist=\"true\"><![CDATA[<COPIER halvernver=\"1\"/>]]></configxml>"
    "</copier></copierdata></casperon>";

CComPtr<IXMLDOMDocument> CopierDocument() {
    CComPtr<IXMLDOMDocument> document;
    FUZZ_CHECK(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&document)) == S_OK,
               "create the document");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    FUZZ_CHECK(document->loadXML(CComBSTR(std::string_view(kCopierData)), &loaded) == S_OK &&
                   loaded == VARIANT_TRUE,
               "load the copier element");
    return document;
}

HRESULT Bind(IXMLDOMNode* copier, CComPtr<IVarnoXBCopier>& driver) {
    driver.Release();
    return QVR::CXBClassFactory<CMirelto>::CreateXBObject(copier, CComBSTR(u"self::node()"), nullptr, FALSE,
                                                          IID_IVarnoXBCopier,
                                                          reinterpret_cast<void**>(&driver));
}

CMirelto* Object(IVarnoXBCopier* driver) {
    return static_cast<CMirelto*>(static_cast<QVR::CCopierImpl<CMirelto>*>(driver));
}

std::string StoredPage(IXMLDOMNode* copier) {
    CComPtr<IXMLDOMNodeList> sections;
    FUZZ_CHECK(copier->selectNodes(CComBSTR(u"configxml/node()"), &sections) == S_OK, "the stored sections");
    std::string page;
    for (CComPtr<IXMLDOMNode> section; sections->nextNode(&section) == S_OK && section; section.Release()) {
        CComVariant data;
        FUZZ_CHECK(section->get_nodeValue(&data) == S_OK && data.vt == VT_BSTR, "a section's data");
        page += CComBSTR(tessaly::com::view(data.bstrVal)).utf8();
    }
    return page;
}

void ReadDescription(CMirelto* copier) {
    const double version = copier->GetHalvernVersion();
    FUZZ_CHECK(copier->DescriptionDocument() || version == 0.0, "a version without a description");
    const std::string page = copier->GetProfilePageUrl(0);
    FUZZ_CHECK(page.empty() || page.starts_with('/'), "a profile page that is not a path");
    FUZZ_CHECK(copier->GetProfilePageUrl(1) == (copier->DescriptionDocument() ? "/copier_xml.html" : ""),
               "the page of the copier's XML");
    copier->ReadDnsSettings(FALSE);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitialize(nullptr)), "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CComPtr<IXMLDOMDocument> document = CopierDocument();
    CComPtr<IXMLDOMNode> copier;
    FUZZ_CHECK(document->selectSingleNode(CComBSTR(u"//copier"), &copier) == S_OK, "the copier element");
    CComPtr<IVarnoXBCopier> driver;
    FUZZ_CHECK(Bind(copier, driver) == S_OK, "bind to the smallest page");

    // The record's text has no terminator of its own: a read past its length is a read past the buffer.
    std::vector<char> text(data, data + size);
    ValidationRecord record{};
    record.text = reinterpret_cast<BYTE*>(text.data());
    record.textLength = static_cast<ULONG>(text.size());
    Object(driver)->LoadCopierDescription(&record);
    const std::string_view given(text.data(), text.empty() ? 0 : strnlen(text.data(), text.size()));
    FUZZ_CHECK(StoredPage(copier) == CComBSTR(given).utf8(), "another page stored than was given");
    ReadDescription(Object(driver));

    CComPtr<IVarnoXBCopier> again;
    const HRESULT hr = Bind(copier, again);
    FUZZ_CHECK(hr == S_OK || hr == E_UNEXPECTED, "the binding's answer");
    if (again)
        ReadDescription(Object(again));
    return 0;
}
