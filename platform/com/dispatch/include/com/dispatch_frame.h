// The values of one dispatched call, one VARIANT per parameter in declared order, each of the parameter's
// type. The generated invokers read the [in] values and lend the [out] ones to the vtable call.
#pragma once

#include <cstddef>
#include <vector>

#include "com/dispatch_metadata.h"
#include "com/variant_value.h"

namespace tessaly::dispatch {

class Frame {
public:
    explicit Frame(std::span<const ParamInfo> params);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    VARIANT& value(std::size_t i) { return values_[i]; }
    std::size_t size() const { return values_.size(); }

    // An [in] value. Interface pointers are the ones QueryInterface gave for the parameter's interface.
    template <class T>
    T in(std::size_t i) const {
        return valueOf<T>(values_[i]);
    }
    // An [in] pointer parameter: the frame's value itself.
    template <class T>
    T* ref(std::size_t i) {
        static_assert(std::is_same_v<T, VARIANT>, "only VARIANT* is passed by reference");
        return &values_[i];
    }
    // Moves the value out of the frame (empty for an [out] parameter, the coerced argument for [in, out]).
    template <class T>
    T take(std::size_t i) {
        T v = valueOf<T>(values_[i]);
        VariantInit(&values_[i]);
        return v;
    }
    // Stores what the call returned through an [out] parameter; the frame owns it from then on.
    template <class T>
    void put(std::size_t i, T v) {
        VariantClear(&values_[i]);
        storeValue<T>(values_[i], params_[i].vt, v);
    }

private:
    std::span<const ParamInfo> params_;
    std::vector<VARIANT> values_;
};

} // namespace tessaly::dispatch
