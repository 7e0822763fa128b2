/*
 * Presents a REG_BINARY registry value as an IStream over a buffer in memory. SHOpenRegStream2
 * loads the bytes and gives them to a RegistryStream, whose reads, writes, seeks and size changes
 * then touch only that buffer. The registry is written when Commit is called or when the last
 * reference goes while the dirty flag is set. A failure in that last Release is not reported, so a
 * caller who must know that the data was stored has to call Commit first.
 */
#include "os/registry_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "com/taskmem.h"

namespace {

// STGM_READ is zero and can't be tested as a bit; a mode with neither of these bits is read-only.
constexpr DWORD kAccessMask = STGM_WRITE | STGM_READWRITE;

class RegistryStream final : public IStream {
public:
    RegistryStream(HKEY root, std::u16string subKey, std::u16string valueName, DWORD mode,
                   std::vector<BYTE> bytes)
        : root_(root), subKey_(std::move(subKey)), valueName_(std::move(valueName)), mode_(mode),
          bytes_(std::move(bytes)) {}
    virtual ~RegistryStream() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        // IStream derives from the other two interfaces in a single line, so one pointer serves
        // all three.
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // The dirty flag can be read without the mutex here, since no other reference is left. It is
    // set only by Write and SetSize after their writable() check, so a read-only stream never
    // writes back.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            if (dirty_)
                writeBack();
            delete this;
        }
        return left;
    }

    HRESULT Read(void* data, ULONG size, ULONG* read) override {
        std::lock_guard lock(mutex_);
        if (!data && size)
            return STG_E_INVALIDPOINTER;
        // The position may lie beyond the end after a Seek; the test keeps the unsigned
        // subtraction from wrapping. Such a read returns S_OK with a count of 0.
        const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const ULONG count = static_cast<ULONG>(std::min<std::size_t>(size, available));
        if (count)
            std::memcpy(data, bytes_.data() + position_, count);
        position_ += count;
        if (read)
            *read = count;
        return S_OK;
    }

    HRESULT Write(const void* data, ULONG size, ULONG* written) override {
        std::lock_guard lock(mutex_);
        if (!writable())
            return STG_E_ACCESSDENIED;
        if (!data && size)
            return STG_E_INVALIDPOINTER;
        // Grows the buffer when the write passes its end, filling a gap with zeros: with 4 bytes
        // stored and the position at 10, writing 2 bytes gives 12, of which bytes 4 to 9 are zero.
        if (position_ + size > bytes_.size())
            bytes_.resize(position_ + size);
        if (size)
            std::memcpy(bytes_.data() + position_, data, size);
        position_ += size;
        dirty_ = dirty_ || size > 0;
        if (written)
            *written = size;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard lock(mutex_);
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(bytes_.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // Only a target before the start is refused, and the position then stays as it was. In a
        // 10-byte stream, moving by -3 from the end gives 7, and moving by +5 gives 15 without
        // growing the buffer.
        const LONGLONG target = base + move.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::size_t>(target);
        if (newPosition)
            newPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        std::lock_guard lock(mutex_);
        if (!writable())
            return STG_E_ACCESSDENIED;
        if (size.QuadPart > maxValueSize)
            return STG_E_MEDIUMFULL;
        // Cuts the tail or appends zeros; the position does not move, as a shorter stream may
        // leave it past the end.
        bytes_.resize(static_cast<std::size_t>(size.QuadPart));
        dirty_ = true;
        return S_OK;
    }

    HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override {
        if (!target)
            return STG_E_INVALIDPOINTER;
        // The bytes are copied out under the lock and written after it is released. The mutex is
        // not recursive, so holding it during the call would deadlock if the target were this same
        // stream.
        std::vector<BYTE> chunk;
        {
            std::lock_guard lock(mutex_);
            const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
            const auto count = static_cast<std::size_t>(std::min<ULONGLONG>(size.QuadPart, available));
            chunk.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
            // The position moves before the target is written to, so it stays advanced even when
            // that write fails.
            position_ += count;
        }
        ULONG done = 0;
        const HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done);
        if (read)
            read->QuadPart = chunk.size();
        if (written)
            written->QuadPart = done;
        return hr;
    }

    HRESULT Commit(DWORD) override {
        if (!writable())
            return STG_E_ACCESSDENIED;
        // writeBack takes the mutex itself, so Commit must not hold it.
        return writeBack();
    }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(mutex_);
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = bytes_.size();
        stat->grfMode = mode_;
        if (!(flags & STATFLAG_NONAME)) {
            // Counts the terminating zero: a name of 3 characters needs 8 bytes. The copy comes
            // from CoTaskMemAlloc, and the caller frees it with CoTaskMemFree.
            const std::size_t bytes = (valueName_.size() + 1) * sizeof(char16_t);
            stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (!stat->pwcsName)
                return E_OUTOFMEMORY;
            std::memcpy(stat->pwcsName, valueName_.c_str(), bytes);
        }
        return S_OK;
    }

    HRESULT Clone(IStream** copy) override {
        if (copy)
            *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    // The largest value the stream writes back.
    static constexpr ULONGLONG maxValueSize = 0x7FFFFFFF;

    bool writable() const { return (mode_ & kAccessMask) != 0; }

    // Stores the whole buffer, not just the changed part. On failure the dirty flag keeps its
    // value, so changes that a Commit could not store are tried again at the last Release.
    HRESULT writeBack() {
        std::lock_guard lock(mutex_);
        HKEY key = nullptr;
        // Creates the key if it was deleted while the stream was open. As root_ is used this late,
        // a root key opened by the caller has to stay open until the last Release.
        LSTATUS status = RegCreateKeyEx(root_, subKey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_WRITE, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueEx(key, valueName_.c_str(), 0, REG_BINARY, bytes_.data(),
                                   static_cast<DWORD>(bytes_.size()));
            RegCloseKey(key);
        }
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
        dirty_ = false;
        return S_OK;
    }

    HKEY root_;
    std::u16string subKey_;
    std::u16string valueName_;
    DWORD mode_;
    // Starts at one: the reference handed to the caller of SHOpenRegStream2.
    std::atomic<ULONG> references_{1};
    // Guards bytes_, position_ and dirty_; the other members don't change in value after
    // construction, apart from the atomic count.
    std::mutex mutex_;
    std::vector<BYTE> bytes_;
    std::size_t position_ = 0;
    bool dirty_ = false;
};

// The value's bytes; false when the key or value is missing or is no REG_BINARY.
bool readValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, std::vector<BYTE>& bytes) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    // The first query gets type and size without data; the second fills a buffer of that size. A
    // value that grew in between makes the second query fail.
    LSTATUS status = RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS && type == REG_BINARY) {
        bytes.resize(size);
        status = RegQueryValueEx(key, valueName, nullptr, &type, bytes.data(), &size);
        bytes.resize(size);
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_BINARY;
}

} // namespace

IStream* SHOpenRegStream2(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD mode) {
    const std::u16string sub = subKey ? subKey : u"";
    const std::u16string value = valueName ? valueName : u"";
    std::vector<BYTE> bytes;
    const bool writing = (mode & kAccessMask) != 0;
    if (!writing) {
        if (!readValue(key, sub.c_str(), value.c_str(), bytes))
            return nullptr;
    } else {
        // The key is created and closed at once, so a place that can't be written fails here with
        // null rather than at the first write-back.
        HKEY created = nullptr;
        if (RegCreateKeyEx(key, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                           nullptr, &created, nullptr) != ERROR_SUCCESS)
            return nullptr;
        RegCloseKey(created);
        // A missing value is no error here: the stream starts empty. With STGM_WRITE alone the old
        // bytes are not loaded, so a write-back replaces the value with just what was written.
        if (mode & STGM_READWRITE)
            readValue(key, sub.c_str(), value.c_str(), bytes);
    }
    return new RegistryStream(key, sub, value, mode, std::move(bytes));
}
