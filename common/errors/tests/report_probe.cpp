// Reports 0x82150428 and then 0x8215042A (with one insert) under each class given as a CLSID argument, so
// that a test sees which entries the casperon.config beside this program lets through.
#include <optional>

#include "com/guidtext.h"
#include "errors/report.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::optional<GUID> clsid = tessaly::com::parseGuid(std::string_view(argv[i]));
        if (!clsid)
            return 2;
        QVR::ReportError(0x82150428, *clsid, IID_NULL);
        QVR::ReportError(0x8215042A, *clsid, IID_NULL, "C:/scans");
    }
    return 0;
}
