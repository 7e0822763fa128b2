// The stream in which the stream-marshalling tests hand a reference to another process: "object" in a
// compound file.
#pragma once

#include <string>

#include "com/bstr.h"
#include "com/comptr.h"
#include "storage/compound_file.h"
#include "storage/storage.h"

namespace tessaly::com::remoting::sample {

// The stream of the compound file at path, made anew (and the file with it) or opened for reading; the file
// stays open with it.
class ObjectFile {
public:
    ObjectFile(const std::string& path, bool create) {
        const std::u16string name = toUtf16(path);
        if (create) {
            if (SUCCEEDED(StgCreateDocfile(name.c_str(), STGM_READWRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE,
                                           0, &storage_)))
                storage_->CreateStream(u"object", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream_);
        } else if (SUCCEEDED(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr,
                                            0, &storage_))) {
            storage_->OpenStream(u"object", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream_);
        }
    }

    IStream* stream() const { return stream_; }
    // Writes what the stream holds to the file, and closes it.
    HRESULT save() {
        stream_.Release();
        const HRESULT hr = storage_->Commit(0);
        storage_.Release();
        return hr;
    }

private:
    CComPtr<IStorage> storage_;
    CComPtr<IStream> stream_;
};

} // namespace tessaly::com::remoting::sample
