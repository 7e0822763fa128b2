// IStream on a stream element of a compound file held in memory.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "com/stream.h"
#include "stream_data.h"

namespace tessaly::storage {

class ElementStream final : public IStream {
public:
    // Marks the element open; the last Release marks it closed again.
    ElementStream(std::shared_ptr<StreamData> data, std::u16string name, DWORD mode);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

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
    ~ElementStream();
    bool writable() const;

    std::atomic<ULONG> references_{1};
    std::shared_ptr<StreamData> data_;
    std::u16string name_;
    DWORD mode_;
    std::uint64_t position_ = 0;
};

} // namespace tessaly::storage
