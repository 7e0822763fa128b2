// QVR::CHRException: guards a chain of calls on one interface. Assigning a failed HRESULT throws; the
// exception can record itself as the thread's error information in the ErrorInfos form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "com/unknown.h"
#include "errors/error_infos.h"
#include "errors/exception.h"
#include "errors/registered_names.h"

namespace QVR {

namespace detail {

struct HrErrorFields {
    HRESULT hr = 0;
    std::string description;
    std::string source;
    DWORD helpContext = 0;
    std::string helpFile;
};

// "HRESULT=0x<hr>, interface=<registered name or IID>".
std::string describeHrException(HRESULT hr, REFIID iid);
// The one-line text of 0x82150000 + number from the module's table or the system's; empty when there is none
// or it has inserts.
std::string hrExceptionMessage(DWORD number);
// Records the fields as the thread's error information when the object supports it for iid.
void raiseHrException(IUnknown* object, REFIID iid, const HrErrorFields& fields);

} // namespace detail

template <class I>
class CHRException : public CException {
public:
    // The exception reads the caller's variable whenever it needs the interface.
    explicit CHRException(I** variable, REFIID iid = __uuidof(I)) : variable_(variable), iid_(&iid) {
        holdReference();
    }
    CHRException(const CHRException& other)
        : CException(other), fields_(other.fields_), variable_(other.variable_), iid_(other.iid_) {
        holdReference();
    }
    CHRException& operator=(const CHRException&) = delete;
    ~CHRException() override {
        if (held_)
            held_->Release();
    }

    // Stores the result; a failure throws a copy of this exception.
    CHRException& operator=(HRESULT hr) {
        fields_.hr = hr;
        holdReference();
        if (FAILED(hr))
            throw CHRException(*this);
        return *this;
    }

    std::string Describe() const override { return detail::describeHrException(fields_.hr, *iid_); }

    // number below 0x10000: the text of 0x82150000 + number (and that code when no HRESULT is set yet).
    void SetError(DWORD number, REFCLSID clsid, const char* helpFile, DWORD helpContext) {
        sourceFrom(clsid);
        describe(number);
        finish(helpFile, helpContext);
    }
    void SetError(const char* description, REFCLSID clsid, const char* helpFile, DWORD helpContext) {
        sourceFrom(clsid);
        fields_.description = description ? description : "";
        finish(helpFile, helpContext);
    }
    void SetError(DWORD number, std::string_view source, const char* helpFile, DWORD helpContext) {
        fields_.source = source;
        describe(number);
        finish(helpFile, helpContext);
    }
    void SetError(const char* description, std::string_view source, const char* helpFile, DWORD helpContext) {
        fields_.source = source;
        fields_.description = description ? description : "";
        finish(helpFile, helpContext);
    }

    // Appends this exception to the thread's ErrorInfos chain when the interface supports error
    // information; never throws.
    void Raise() const noexcept {
        try {
            detail::raiseHrException(*variable_, *iid_, fields_);
        } catch (...) {
            // recording error information never fails the guarded code
        }
    }

    HRESULT Error() const { return fields_.hr; }
    const std::string& Description() const { return fields_.description; }
    const std::string& Source() const { return fields_.source; }
    const std::string& HelpFile() const { return fields_.helpFile; }
    DWORD HelpContext() const { return fields_.helpContext; }
    // The failed call, for a report that follows it.
    FailedCall Call() const { return {*variable_, *iid_}; }

private:
    void holdReference() {
        if (!held_ && *variable_) {
            held_ = *variable_;
            held_->AddRef();
        }
    }
    void sourceFrom(REFCLSID clsid) {
        if (auto progId = ProgIdOf(clsid))
            fields_.source = *progId;
    }
    void describe(DWORD number) {
        fields_.description = detail::hrExceptionMessage(number);
        if (fields_.hr == 0)
            fields_.hr = static_cast<HRESULT>(0x82150000u + number);
    }
    void finish(const char* helpFile, DWORD helpContext) {
        if (helpFile)
            fields_.helpFile = helpFile;
        fields_.helpContext = helpContext;
        Raise();
    }

    detail::HrErrorFields fields_;
    I** variable_;
    const IID* iid_;
    I* held_ = nullptr;
};

} // namespace QVR
