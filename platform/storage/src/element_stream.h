// IStream on a stream element of a compound file held in memory.
#pragma once

#include <memory>
#include <string>

#include "com/comobject.h"
#include "com/stream.h"
#include "stream_data.h"

namespace tessaly::storage {

class ElementStream : public CComObjectRootEx<CComMultiThreadModel>, public IStream {
public:
    BEGIN_COM_MAP(ElementStream)
    COM_INTERFACE_ENTRY(IStream)
    COM_INTERFACE_ENTRY(ISequentialStream)
    END_COM_MAP()

    // A stream on the element, with one reference. It marks the element open; its release marks it closed.
    static HRESULT open(std::shared_ptr<StreamData> data, std::u16string name, DWORD mode, IStream** stream);
    void FinalRelease();

    HRESULT Read(void* data, ULONG size, ULONG* read) override;
    HRESULT Write(const void* data, ULONG size, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** copy) override;

private:
    bool writable() const;

    std::shared_ptr<StreamData> data_;
    std::u16string name_;
    DWORD mode_ = 0;
    std::uint64_t position_ = 0;
};

} // namespace tessaly::storage
