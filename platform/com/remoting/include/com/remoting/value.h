// A GVariant held by one strong reference: the unit the wire encoding builds and reads.
#pragma once

#include <glib.h>

#include <utility>

namespace tessaly::com::remoting {

class Value {
public:
    Value() = default;
    // Takes v: a floating reference is sunk, a full one adopted.
    explicit Value(GVariant* v) : v_(v ? g_variant_take_ref(v) : nullptr) {}
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    Value(Value&& other) noexcept : v_(std::exchange(other.v_, nullptr)) {}
    Value& operator=(Value&& other) noexcept {
        std::swap(v_, other.v_);
        return *this;
    }
    ~Value() {
        if (v_)
            g_variant_unref(v_);
    }

    // A builder or a container that is given the value takes a reference of its own (only a floating one
    // would be taken over), so the value keeps its reference.
    GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

private:
    GVariant* v_ = nullptr;
};

} // namespace tessaly::com::remoting
