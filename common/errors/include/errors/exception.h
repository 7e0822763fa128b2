// QVR::CException: the base of the system's exception classes.
#pragma once

#include <string>

namespace QVR {

class CException {
public:
    CException() = default;
    CException(const CException&) {}
    CException& operator=(const CException&) { return *this; }
    virtual ~CException() = default;

    // The exception's text.
    virtual std::string Describe() const = 0;
};

} // namespace QVR
