// The five exported functions over the process-wide query state.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "com/bstr.h"
#include "com/combstr.h"
#include "convert_utf8_to_code_page.h"
#include "query_state.h"
#include "soap_post.h"
#include "soapbridge/fenmarro.h"

namespace {

using QVR::soap::QueryState;
using tessaly::xml::Node;

// Finds the response by the text of its request element, steps up to the parent and goes down into
// the value beside it. It ends in a slash so that a relative path can be appended. The prefixes
// resolve only in a document prepared by ReadSoapAnswer.
constexpr std::string_view machineConfig =
    "SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
    "request[text()=\"/system-status/device/machine-config\"]/../value/machine-config/";
const std::string modelNamePath = std::string(machineConfig) + "friendlyName";
const std::string locationPath = std::string(machineConfig) + "location/address";

// The text of the node the path selects below the answer's root; empty when none.
std::string answerText(const tessaly::xml::Document& answer, const std::string& path) {
    const Node node = answer.documentElement().selectSingleNode(path);
    return node ? node.text() : std::string();
}

// Keeps C++ exceptions from crossing the C interface: whatever the body throws becomes the failure
// value the caller chose.
template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

} // namespace

extern "C" {

bool InitializeSOAP() {
    return guarded(false, [] { return QueryState::instance().take(); });
}

long SendSOAPRequest(const char* url, const char* requestFile) {
    return guarded(QVR::soapRequestFailed, [&] {
        QueryState& state = QueryState::instance();
        if (!state.heldByThisThread() || !url || !requestFile)
            return QVR::soapRequestFailed;
        // The old answer goes before anything can fail, so no early return below leaves the answer
        // of an earlier request to be read as this one's.
        state.keep(std::nullopt);
        std::ifstream in(std::filesystem::path(requestFile), std::ios::binary);
        if (!in) {
            std::printf("Error: Open %s\n", requestFile);
            std::fflush(stdout);
            return QVR::soapRequestFailed;
        }
        // The file is read in binary and passed on as bytes, which leaves its encoding to the
        // parser. The extra parentheses keep the line from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tessaly::xml::Document message(tessaly::xml::Threading::Apartment);
        if (!message.load(bytes) || !message.documentElement())
            return QVR::soapRequestFailed;
        QVR::soap::SoapAnswer answer = QVR::soap::PostSoapMessage(url, message);
        // Only the document is moved out; the result is a plain number and can still be returned
        // afterwards.
        state.keep(std::move(answer.answer));
        return answer.result;
    });
}

bool GetSOAPResponse(IXMLDOMDocument* document) {
    return guarded(false, [&] {
        const QueryState& state = QueryState::instance();
        if (!document || !state.heldByThisThread() || !state.response())
            return false;
        CComBSTR text(std::string_view(state.response()->documentElement().xml()));
        VARIANT_BOOL loaded = VARIANT_FALSE;
        // A text that does not parse can be reported with S_FALSE, which passes SUCCEEDED, so the
        // flag must be checked too.
        return SUCCEEDED(document->loadXML(text, &loaded)) && loaded == VARIANT_TRUE;
    });
}

bool GetModelNameAndLocation(char* name, char* location, unsigned int codePage) {
    return guarded(false, [&] {
        const QueryState& state = QueryState::instance();
        if (!name || !location || !state.heldByThisThread() || !state.response())
            return false;
        // Neither a missing text nor a failed conversion changes the result: true means that an
        // answer was there to look in, not that both buffers were filled.
        if (const std::string text = answerText(*state.response(), modelNamePath); !text.empty())
            QVR::soap::ConvertUtf8ToCodePage(name, text, codePage);
        if (const std::string text = answerText(*state.response(), locationPath); !text.empty())
            QVR::soap::ConvertUtf8ToCodePage(location, text, codePage);
        return true;
    });
}

bool UninitializeSOAP() {
    // On a thread that doesn't hold the lock, give changes nothing, so an extra call is harmless.
    guarded(false, [] {
        QueryState::instance().give();
        return true;
    });
    return true;
}

} // extern "C"
