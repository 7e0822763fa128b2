/*
 * Implements IStream over a growable byte vector with a single position shared by reading and
 * writing. Methods that touch the bytes or the position take the object's lock, so each call is
 * atomic, but a Seek followed by a Read is not. SHCreateMemStream creates such a stream, writes
 * the initial bytes and rewinds it before handing its reference to the caller.
 */
#include "memorystream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "com/comobject.h"
#include "com/runtime.h"

namespace tessaly::com::detail {
namespace {

class MemoryStream : public CComObjectRootEx<CComMultiThreadModel>, public IStream {
public:
    BEGIN_COM_MAP(MemoryStream)
    COM_INTERFACE_ENTRY(IStream)
    COM_INTERFACE_ENTRY(ISequentialStream)
    END_COM_MAP()

    HRESULT Read(void* data, ULONG size, ULONG* read) override {
        if (!data)
            return STG_E_INVALIDPOINTER;
        ObjectLock lock(*this);
        // The position may lie past the end, where the unsigned subtraction would wrap, hence the
        // test first. With 10 bytes and position 8, a request for 4 reads 2, moves to 10 and
        // answers S_FALSE.
        const std::size_t n =
            position_ < bytes_.size() ? std::min<std::size_t>(size, bytes_.size() - position_) : 0;
        if (n)
            std::memcpy(data, bytes_.data() + position_, n);
        position_ += n;
        if (read)
            *read = static_cast<ULONG>(n);
        return n == size ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* data, ULONG size, ULONG* written) override {
        if (!data)
            return STG_E_INVALIDPOINTER;
        ObjectLock lock(*this);
        // Writing past the end fills the gap with zeros: with 4 bytes and position 6, writing 2
        // grows the vector to 8 and leaves bytes 4 and 5 zero.
        if (bytes_.size() < position_ + size)
            bytes_.resize(position_ + size);
        std::memcpy(bytes_.data() + position_, data, size);
        position_ += size;
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        ObjectLock lock(*this);
        // An unknown origin gives -1 and is refused below. With 10 bytes, STREAM_SEEK_END and a
        // move of -3 lead to position 7.
        long long base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? static_cast<long long>(position_)
                         : origin == STREAM_SEEK_END ? static_cast<long long>(bytes_.size())
                                                     : -1;
        // A refused move leaves the position as it was. There is no upper limit, as Read and Write
        // both cope with a position past the end.
        if (base < 0 || base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::size_t>(base + move.QuadPart);
        if (position)
            position->QuadPart = position_;
        return S_OK;
    }
    // Growth adds zero bytes and shrinking drops the tail; the position stays put, even when it
    // now lies past the end.
    HRESULT SetSize(ULARGE_INTEGER size) override {
        ObjectLock lock(*this);
        bytes_.resize(size.QuadPart);
        return S_OK;
    }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Writes reach the bytes at once, so nothing is left to commit.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        ObjectLock lock(*this);
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> bytes_;
    std::size_t position_ = 0;
};

} // namespace

HRESULT createMemoryStream(IStream** stream) {
    return CComCreator<CComObject<MemoryStream>>::CreateInstance(nullptr, IID_IStream,
                                                                 reinterpret_cast<void**>(stream));
}

} // namespace tessaly::com::detail

IStream* SHCreateMemStream(const BYTE* init, UINT size) {
    IStream* stream = nullptr;
    if (FAILED(tessaly::com::detail::createMemoryStream(&stream)))
        return nullptr;
    // Growing the vector in Write can throw; the exception becomes a null result here, after the
    // new stream is released.
    try {
        if (size != 0)
            stream->Write(init, size, nullptr);
    } catch (const std::bad_alloc&) {
        stream->Release();
        return nullptr;
    }
    // Write left the position at the end, where the caller's first Read would get nothing.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return stream;
}
