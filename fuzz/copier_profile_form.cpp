// Fuzz target: the profile forms of an XML-page copier, any bytes as the copier description whose
// HTTPPROFILE entries name each form's url, action and fields; the form builder makes the save and delete
// messages of a copier's profiles from it (the checks of support/profile_forms.h).
#include <string_view>

#include "com/runtime.h"
#include "messaging/mfp_msg_bldr_http.h"
#include "support/profile_forms.h"
#include "support/target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitialize(nullptr)), "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CComPtr<IXMLDOMDocument> description = tessaly::fuzz::ParseDocument(text);
    if (!description)
        return 0;
    CComPtr<IXMLDOMElement> root;
    if (description->get_documentElement(&root) != S_OK || !root)
        return 0;
    QVR::CMFPMsgBldrHttp builder(root, tessaly::fuzz::kFormBaseUrl, u"admin", u"");
    tessaly::fuzz::CheckProfileForms(builder, text);
    return 0;
}
