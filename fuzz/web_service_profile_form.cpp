// Fuzz target: the profile forms of a web-service copier, any bytes as the httpProfile section of its
// get_information answer (each operation's url, action, submit and param-name fields); the driver's form
// builder makes the save and delete messages of a copier's profiles from it (the checks of
// support/profile_forms.h), and each operation's method is its action in capitals.
#include <string_view>

#include "com/runtime.h"
#include "forms/web_service_form.h"
#include "support/profile_forms.h"
#include "support/target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitialize(nullptr)), "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CComPtr<IXMLDOMDocument> answer = tessaly::fuzz::ParseDocument(text);
    if (!answer)
        return 0;
    CComPtr<IXMLDOMElement> httpProfile;
    if (answer->get_documentElement(&httpProfile) != S_OK || !httpProfile)
        return 0;
    ondrisk::CWebServiceMsgBldr builder(httpProfile, tessaly::fuzz::kFormBaseUrl, u"admin", u"");
    tessaly::fuzz::CheckProfileForms(builder, text);

    ondrisk::CWebServiceRequestGen generator(httpProfile, nullptr, answer);
    for (const LONG operation : {0, 1, 2, 3, 4})
        for (const bool deleting : {false, true}) {
            CComBSTR action = builder.GetFormAction(operation, deleting);
            const CComBSTR method = generator.GetMethod(operation, deleting);
            if (action)
                action.ToUpper();
            FUZZ_CHECK(method == action, "a method that is not the action in capitals");
        }
    return 0;
}
