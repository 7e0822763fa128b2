// Reads the compiled form of a resource (tools/tessaly_rc.py): little-endian numbers and texts of a u32
// length and their UTF-8 bytes, every read checked against the end of the bytes.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "os/resource_error.h"

namespace tessaly::os::detail {

class CompiledReader {
public:
    // `what` names the resource in the error of a read past the end ("damaged <what>").
    CompiledReader(std::string_view bytes, const char* what) : bytes_(bytes), what_(what) {}

    template <class T>
    T number() {
        need(sizeof(T));
        T value;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string text() {
        const auto size = number<std::uint32_t>();
        return std::string(raw(size));
    }
    std::string_view raw(std::size_t size) {
        need(size);
        const auto out = bytes_.substr(at_, size);
        at_ += size;
        return out;
    }
    bool atEnd() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }

    [[noreturn]] void fail() const {
        throw ResourceError(RESOURCE_E_BADFORMAT, std::string("damaged ") + what_);
    }

private:
    void need(std::size_t size) const {
        if (size > bytes_.size() - at_)
            fail();
    }
    std::string_view bytes_;
    const char* what_;
    std::size_t at_ = 0;
};

} // namespace tessaly::os::detail
