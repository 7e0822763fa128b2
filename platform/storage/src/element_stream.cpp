/*
 * Serves reads, writes and seeks on a block of bytes in memory that a storage shares with the
 * stream open on it. open ties a new object to the block and marks it open; FinalRelease clears
 * the mark, so the storage can hand the element out again. Each object keeps its own position,
 * while the block's mutex guards the bytes, because the storage may be saving them at the same
 * moment. Changes land in the shared block at once.
 */
#include "element_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "com/taskmem.h"

namespace tessaly::storage {
namespace {

// Streams live in memory until their storage is committed; this bounds one stream's size.
constexpr std::uint64_t maximumSize = std::uint64_t{1} << 31;

} // namespace

// The caller must have checked that the element is not open yet. The mark is set only once the
// object exists, so a failed creation leaves the element free. Sharing the data keeps the bytes
// alive even if the storage is released first.
HRESULT ElementStream::open(std::shared_ptr<StreamData> data, std::u16string name, DWORD mode,
                            IStream** stream) {
    CComObject<ElementStream>* object = nullptr;
    const HRESULT result = CComObject<ElementStream>::CreateInstance(&object);
    if (FAILED(result))
        return result;
    object->data_ = std::move(data);
    object->name_ = std::move(name);
    object->mode_ = mode;
    object->data_->open = true;
    object->AddRef();
    *stream = object;
    return S_OK;
}

void ElementStream::FinalRelease() {
    // data_ is null in an object that open has not filled in.
    if (data_)
        data_->open = false;
}

bool ElementStream::writable() const {
    // The low two bits of the mode hold the access: 0 reads, 1 writes, 2 does both.
    return (mode_ & 3) == STGM_WRITE || (mode_ & 3) == STGM_READWRITE;
}

HRESULT ElementStream::Read(void* data, ULONG size, ULONG* read) {
    if (!data && size > 0)
        return STG_E_INVALIDPOINTER;
    if ((mode_ & 3) == STGM_WRITE)
        return STG_E_ACCESSDENIED;
    const std::lock_guard guard(data_->mutex);
    const auto& bytes = data_->bytes;
    // At or past the end the count is 0 and the call still succeeds. With 10 bytes held and the
    // position at 8, a request for 5 yields 2.
    const std::size_t count =
        position_ >= bytes.size()
            ? 0
            : std::min<std::size_t>(size, bytes.size() - static_cast<std::size_t>(position_));
    if (count > 0)
        std::memcpy(data, bytes.data() + position_, count);
    position_ += count;
    if (read)
        *read = static_cast<ULONG>(count);
    return S_OK;
}

HRESULT ElementStream::Write(const void* data, ULONG size, ULONG* written) {
    if (written)
        *written = 0;
    if (!data && size > 0)
        return STG_E_INVALIDPOINTER;
    if (!writable())
        return STG_E_ACCESSDENIED;
    // The sum is taken in 64 bits, so a large size cannot wrap around the limit. A refused write
    // leaves the bytes and the position as they were.
    if (position_ + size > maximumSize)
        return STG_E_MEDIUMFULL;
    const std::lock_guard guard(data_->mutex);
    auto& bytes = data_->bytes;
    // resize fills with zeros: 2 bytes written at position 10 of a 3-byte stream make 12 bytes, of
    // which 3 to 9 are zero.
    if (bytes.size() < position_ + size)
        bytes.resize(static_cast<std::size_t>(position_ + size));
    if (size > 0)
        std::memcpy(bytes.data() + position_, data, size);
    position_ += size;
    if (written)
        *written = size;
    return S_OK;
}

HRESULT ElementStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    std::int64_t base = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<std::int64_t>(position_);
        break;
    case STREAM_SEEK_END: {
        const std::lock_guard guard(data_->mutex);
        base = static_cast<std::int64_t>(data_->bytes.size());
        break;
    }
    default:
        return STG_E_INVALIDFUNCTION;
    }
    // A move may go past the present end, up to maximumSize; the stream grows only when something
    // is written there. A refused move keeps the old position.
    if ((move.QuadPart < 0 && base + move.QuadPart < 0) ||
        (move.QuadPart > 0 && static_cast<std::uint64_t>(base + move.QuadPart) > maximumSize))
        return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::uint64_t>(base + move.QuadPart);
    if (position)
        position->QuadPart = position_;
    return S_OK;
}

HRESULT ElementStream::SetSize(ULARGE_INTEGER size) {
    if (!writable())
        return STG_E_ACCESSDENIED;
    if (size.QuadPart > maximumSize)
        return STG_E_MEDIUMFULL;
    const std::lock_guard guard(data_->mutex);
    // position_ stays put even if the bytes shrink below it; Read then returns nothing until the
    // stream grows again.
    data_->bytes.resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
}

HRESULT ElementStream::CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                              ULARGE_INTEGER* written) {
    if (!target)
        return STG_E_INVALIDPOINTER;
    std::vector<char> chunk(64 * 1024);
    std::uint64_t totalRead = 0, totalWritten = 0;
    HRESULT result = S_OK;
    // Read gives up the mutex before the target is called. A size beyond the end stops at the
    // first empty read: 100000 remaining bytes go over as 65536 and 34464.
    while (totalRead < size.QuadPart) {
        ULONG got = 0;
        const auto want =
            static_cast<ULONG>(std::min<std::uint64_t>(chunk.size(), size.QuadPart - totalRead));
        result = Read(chunk.data(), want, &got);
        if (FAILED(result) || got == 0)
            break;
        totalRead += got;
        ULONG put = 0;
        result = target->Write(chunk.data(), got, &put);
        totalWritten += put;
        if (FAILED(result))
            break;
    }
    // The counts are reported after a failure too, so the caller learns how far the copy got.
    if (read)
        read->QuadPart = totalRead;
    if (written)
        written->QuadPart = totalWritten;
    return FAILED(result) ? result : S_OK;
}

HRESULT ElementStream::Commit(DWORD) {
    return S_OK; // the bytes reach the file with the storage's Commit
}

HRESULT ElementStream::Revert() {
    return S_OK;
}

HRESULT ElementStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT ElementStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT ElementStream::Stat(STATSTG* stat, DWORD flags) {
    if (!stat)
        return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    if (!(flags & STATFLAG_NONAME)) {
        // The extra unit holds the terminator. The caller frees the name with CoTaskMemFree.
        stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(OLECHAR)));
        if (!stat->pwcsName)
            return STG_E_INSUFFICIENTMEMORY;
        std::memcpy(stat->pwcsName, name_.c_str(), (name_.size() + 1) * sizeof(OLECHAR));
    }
    stat->type = STGTY_STREAM;
    const std::lock_guard guard(data_->mutex);
    stat->cbSize.QuadPart = data_->bytes.size();
    stat->grfMode = mode_;
    return S_OK;
}

HRESULT ElementStream::Clone(IStream** copy) {
    if (copy)
        *copy = nullptr;
    return STG_E_INVALIDFUNCTION; // the element is open exclusively
}

} // namespace tessaly::storage
