// Fuzz target: the copier's identity and DNS servers in its answer to get_information, any bytes as the
// answer's text that the web-service validator loads and reads. The six values are read in their order up to
// the first one missing: after a failed read the values not read are as they were and at least one is, after
// a read that succeeds none is.
#include <array>
#include <string>
#include <string_view>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "support/target.h"
#include "validators/page/soap_device_info.h"
#include "xml/dom.h"

namespace {

using pellwick::SoapDeviceInfo;

// A value no answer can hold: XML has no character U+0001.
constexpr char kUnread[] = "\x01unread";

constexpr std::array kValues = {&SoapDeviceInfo::serialNumber, &SoapDeviceInfo::model,
                                &SoapDeviceInfo::name,         &SoapDeviceInfo::location,
                                &SoapDeviceInfo::dnsServer1,   &SoapDeviceInfo::dnsServer2};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitialize(nullptr)), "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CComPtr<IXMLDOMDocument> answer;
    FUZZ_CHECK(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&answer)) == S_OK,
               "create the document");
    answer->put_async(VARIANT_FALSE);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr =
        answer->loadXML(CComBSTR(std::string_view(reinterpret_cast<const char*>(data), size)), &loaded);
    FUZZ_CHECK(SUCCEEDED(hr) || loaded == VARIANT_FALSE, "a failed load that reports a document");

    SoapDeviceInfo info;
    for (const auto value : kValues)
        info.*value = kUnread;
    const bool complete = pellwick::ReadSoapDeviceInfo(answer, info);
    std::size_t read = 0;
    while (read < kValues.size() && info.*kValues[read] != kUnread)
        ++read;
    for (std::size_t i = read; i < kValues.size(); ++i)
        FUZZ_CHECK(info.*kValues[i] == kUnread, "a value read after one missing");
    FUZZ_CHECK(complete == (read == kValues.size()), "the answer does not say whether all were read");
    FUZZ_CHECK(!pellwick::ReadSoapDeviceInfo(nullptr, info), "a read without an answer");
    return 0;
}
