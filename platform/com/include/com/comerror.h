// Failures inside a component as exceptions, turned back into an HRESULT at its COM boundary.
#pragma once

#include <stdexcept>

#include "com/hresult.h"

namespace tessaly::com {

class ComError : public std::runtime_error {
public:
    explicit ComError(HRESULT hr, const char* what = "COM call failed") : std::runtime_error(what), hr_(hr) {}
    HRESULT hr() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

inline void throwIfFailed(HRESULT hr) {
    if (FAILED(hr))
        throw ComError(hr);
}

} // namespace tessaly::com
