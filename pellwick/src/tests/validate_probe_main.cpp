// One synchronous validation in this process: prints whether the address had a certificate pin before it,
// the validation's result and the record's status, as "<pinned|unpinned> 0x<hr> <status>".
#include <cstdio>
#include <string>

#include "XBSDKDiscovery.h"
#include "com/bstr.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "net/certificate_pins.h"
#include "validation/validation_record.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGID ADDRESS\n", argv[0]);
        return 2;
    }
    const bool pinned = tessaly::net::http::CertificatePins::instance().pinned(argv[2]).has_value();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid{};
    const std::u16string progId = tessaly::com::toUtf16(argv[1]);
    HRESULT result = CLSIDFromProgID(progId.c_str(), &clsid);
    ValidationRecord record{};
    if (SUCCEEDED(result)) {
        CComPtr<IValidator> validator;
        result = validator.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
        if (SUCCEEDED(result))
            result = validator->Validate(argv[2], nullptr, &record);
    }
    std::printf("%s 0x%08x %d\n", pinned ? "pinned" : "unpinned", static_cast<unsigned>(result),
                record.status);
    QVR::FreeValidationRecord(&record);
    CoUninitialize();
    return 0;
}
