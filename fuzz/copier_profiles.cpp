// Fuzz target: the profiles a copier's element holds, any bytes as the document of the copier data, read
// through the copier profiles collection on the first copier's profiles element. The count is the number
// of profiles the enumerator yields; every position from 1 to the count gives a profile whose name gives it
// again (when it is
// looked up as it stands), positions outside refuse; each profile's properties read without a crash.
#include <string>
#include <string_view>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "copier_profiles/copier_profiles.h"
#include "framework/class_factory.h"
#include "profile_creation/profile_names.h"
#include "support/target.h"
#include "xml/dom.h"

namespace {

using ulvenic::CVarnoXBCopierProfiles;
using ulvenic::NormaliseProfileName;

CComBSTR NameOf(IVarnoXBProfile* profile) {
    CComBSTR name;
    FUZZ_CHECK(profile->get_Name(&name) == S_OK, "a profile without its name");
    return name;
}

// Every property's name, value, type, status and default, as a caller shows them.
void ReadProperties(IVarnoXBProfile* profile) {
    CComPtr<IVarnoXBProperties> properties;
    if (FAILED(profile->get_Properties(&properties)) || !properties)
        return;
    LONG count = 0;
    if (FAILED(properties->get_Count(&count)))
        return;
    for (LONG i = 1; i <= count; ++i) {
        CComPtr<IVarnoXBProperty> property;
        if (FAILED(properties->get_Item(CComVariant(static_cast<int>(i)), &property)) || !property)
            continue;
        CComBSTR name;
        CComVariant value, defaultValue;
        QvrPropType type{};
        QvrPropStatus status{};
        LONG options = 0;
        property->get_Name(&name);
        property->get_Value(&value);
        property->get_Default(&defaultValue);
        property->get_Type(&type);
        property->get_Status(&status);
        property->get_Options(&options);
    }
    CComBSTR xml;
    profile->get_PropertiesAsXML(&xml);
    QvrProfileType type{};
    QvrProfileOpcode opcode{};
    profile->get_Type(&type);
    profile->get_Opcode(&opcode);
    SetErrorInfo(0, nullptr);
}

LONG Enumerated(IVarnoXBProfiles* profiles) {
    CComPtr<IUnknown> unknown;
    if (FAILED(profiles->get__NewEnum(&unknown)))
        return -1;
    CComPtr<IEnumVARIANT> items;
    FUZZ_CHECK(unknown->QueryInterface(&items) == S_OK, "an enumerator that is none");
    LONG count = 0;
    for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item.Clear())
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CComPtr<IXMLDOMDocument> document;
    FUZZ_CHECK(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&document)) == S_OK,
               "create the document");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (document->loadXML(CComBSTR(text), &loaded) != S_OK || loaded != VARIANT_TRUE)
        return 0;
    CComPtr<IXMLDOMElement> root;
    if (document->get_documentElement(&root) != S_OK || !root)
        return 0;
    CComPtr<IVarnoXBProfiles> profiles;
    if (QVR::CXBClassFactory<CVarnoXBCopierProfiles>::CreateXBObject(
            root, CComBSTR(u"/casperon/copiers/copier[1]/profiles"), nullptr, FALSE, IID_IVarnoXBProfiles,
            reinterpret_cast<void**>(&profiles)) != S_OK) {
        SetErrorInfo(0, nullptr);
        return 0;
    }

    LONG count = 0;
    FUZZ_CHECK(profiles->get_Count(&count) == S_OK && count >= 0, "the count");
    const LONG enumerated = Enumerated(profiles);
    FUZZ_CHECK(enumerated == -1 || enumerated == count, "another number enumerated than counted");
    for (LONG i = 1; i <= count; ++i) {
        CComPtr<IVarnoXBProfile> profile;
        if (FAILED(profiles->get_Item(CComVariant(static_cast<int>(i)), &profile))) {
            SetErrorInfo(0, nullptr);
            continue;
        }
        FUZZ_CHECK(profile, "a position's answer without a profile");
        const CComBSTR name = NameOf(profile);
        // A name as it is looked up gives a profile of that name (the first of them).
        CComBSTR normalised;
        CComPtr<IVarnoXBProfile> byName;
        if (NormaliseProfileName(name, &normalised) && normalised == name &&
            SUCCEEDED(profiles->get_Item(CComVariant(name), &byName)))
            FUZZ_CHECK(NameOf(byName) == name, "a name that gives another profile");
        ReadProperties(profile);
    }
    for (const LONG outside : {LONG{0}, count + 1}) {
        CComPtr<IVarnoXBProfile> none;
        FUZZ_CHECK(FAILED(profiles->get_Item(CComVariant(static_cast<int>(outside)), &none)) && !none,
                   "a position outside the collection");
    }
    SetErrorInfo(0, nullptr);
    return 0;
}
