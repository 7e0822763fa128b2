// Holds a compound file open until it is killed: "write <file> <marker>" creates it for writing (and writes a
// stream without committing), "read <file> <marker>" opens it for reading. The marker file appears once it
// holds the file.
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "com/bstr.h"
#include "com/comptr.h"
#include "storage/compound_file.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    const std::u16string path = tessaly::com::toUtf16(argv[2]);
    CComPtr<IStorage> storage; // held until the process is killed
    HRESULT result = E_INVALIDARG;
    if (mode == "write") {
        result =
            StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &storage);
        CComPtr<IStream> stream;
        if (SUCCEEDED(result))
            result = storage->CreateStream(u"CONTENTS", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0,
                                           &stream);
        if (SUCCEEDED(result))
            result = stream->Write("half written", 12, nullptr);
    } else if (mode == "read") {
        result =
            StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
    }
    if (FAILED(result)) {
        std::fprintf(stderr, "failed: %08x\n", static_cast<unsigned>(result));
        return 1;
    }
    std::ofstream(argv[3]) << "ready";
    for (;;)
        ::pause();
}
