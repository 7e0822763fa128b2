// Fuzz target: a copier's answer to the device web-service query, any bytes as the text of its SOAP reply,
// read as the SOAP bridge keeps it and as its callers read it: the answer kept has a root and its text loads
// again into a document (what the bridge hands out); the model name and location are converted into the
// caller's buffers of each code page, which stay terminated within their size, and a conversion into UTF-8
// that succeeds gives the text as it was; the routines' XPath text is the kept answer's.
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "convert_utf8_to_code_page.h"
#include "soap_post.h"
#include "soapbridge/fenmarro.h"
#include "soaproutines/soap_query.h"
#include "support/target.h"
#include "xml/dom.h"

namespace {

using tessaly::xml::Document;

constexpr std::string_view kMachineConfig =
    "SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
    "request[text()=\"/system-status/device/machine-config\"]/../value/machine-config/";
constexpr std::array<unsigned, 5> kCodePages = {65001, 932, 1252, 28591, 1};

void Convert(std::string_view text) {
    for (const unsigned codePage : kCodePages) {
        std::array<char, QVR::soapTextBufferSize> buffer{};
        const bool whole = QVR::soap::ConvertUtf8ToCodePage(buffer.data(), text, codePage);
        FUZZ_CHECK(std::memchr(buffer.data(), '\0', buffer.size()), "a buffer without its terminator");
        if (whole && codePage == 65001)
            FUZZ_CHECK(std::string_view(buffer.data()) == text.substr(0, text.find('\0')),
                       "another text in UTF-8 than was given");
    }
}

std::string AnswerText(const Document& answer, const std::string& path) {
    const tessaly::xml::Node node = answer.documentElement().selectSingleNode(path);
    return node ? node.text() : std::string();
}

// The answer as the bridge hands it to a caller's document.
CComPtr<IXMLDOMDocument> HandedOut(const Document& answer) {
    CComPtr<IXMLDOMDocument> document;
    FUZZ_CHECK(tessaly::xml::createDomDocument(CLSID_DOMDocument, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&document)) == S_OK,
               "create the document");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    FUZZ_CHECK(
        SUCCEEDED(document->loadXML(CComBSTR(std::string_view(answer.documentElement().xml())), &loaded)) &&
            loaded == VARIANT_TRUE,
        "a kept answer that does not load again");
    return document;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitialize(nullptr)), "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Convert(text);
    const std::optional<Document> answer = QVR::soap::ReadSoapAnswer(text);
    if (!answer)
        return 0;
    FUZZ_CHECK(answer->documentElement(), "an answer kept without its root");
    for (const char* field : {"friendlyName", "location/address"}) {
        const std::string value = AnswerText(*answer, std::string(kMachineConfig) + field);
        Convert(value);
    }
    const CComPtr<IXMLDOMDocument> document = HandedOut(*answer);
    CComPtr<IXMLDOMElement> root;
    FUZZ_CHECK(document->get_documentElement(&root) == S_OK && root, "the handed-out answer's root");
    std::string routines;
    const bool found = QVR::GetXPathText(root, "//friendlyName", routines);
    const tessaly::xml::Node node = answer->documentElement().selectSingleNode("//friendlyName");
    FUZZ_CHECK(found == static_cast<bool>(node), "the routines find another node than the bridge");
    FUZZ_CHECK(!found || routines == node.text(), "the routines read another text than the bridge");
    return 0;
}
