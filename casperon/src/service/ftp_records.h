// The FTP server's records in task memory: arrays the service passes to the server or gets from it, freed
// with everything their records hold, and one filter record filled by the server.
#pragma once

#include <cstddef>

#include "XBSDKLib_proxy.h"
#include "com/comerror.h"

namespace casperon {

template <class T>
class FtpRecords {
public:
    FtpRecords() = default;
    // count zeroed records; E_OUTOFMEMORY is thrown.
    explicit FtpRecords(std::size_t count) {
        tessaly::com::throwIfFailed(tessaly::com::remoting::allocArray(count, items_));
        count_ = count;
    }
    ~FtpRecords() { tessaly::com::remoting::freeArray(items_, count_); }
    FtpRecords(const FtpRecords&) = delete;
    FtpRecords& operator=(const FtpRecords&) = delete;

    T* get() const noexcept { return items_; }
    std::size_t size() const noexcept { return count_; }
    T& operator[](std::size_t i) const noexcept { return items_[i]; }
    T* begin() const noexcept { return items_; }
    T* end() const noexcept { return items_ + count_; }

    // Where an out array goes; the count follows with Received.
    T** Receive() noexcept { return &items_; }
    void Received(std::size_t count) noexcept { count_ = items_ ? count : 0; }
    // The array passes to the caller (into another record, which frees it).
    T* Release() noexcept {
        T* items = items_;
        items_ = nullptr;
        count_ = 0;
        return items;
    }

private:
    T* items_ = nullptr;
    std::size_t count_ = 0;
};

class FtpFilterRecord {
public:
    FtpFilterRecord() = default;
    ~FtpFilterRecord() { tessaly::com::remoting::Wire<tagFTPFILTER>::clear(filter_); }
    FtpFilterRecord(const FtpFilterRecord&) = delete;
    FtpFilterRecord& operator=(const FtpFilterRecord&) = delete;

    tagFTPFILTER* get() noexcept { return &filter_; }
    const tagFTPFILTER& operator*() const noexcept { return filter_; }
    const tagFTPFILTER* operator->() const noexcept { return &filter_; }

private:
    tagFTPFILTER filter_{};
};

} // namespace casperon
