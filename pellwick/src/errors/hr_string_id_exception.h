// QVR::CHrStringIDException: a failure as an HRESULT, with a text from the module's own message table.
#pragma once

#include <string>

#include "com/hresult.h"
#include "com/types.h"
#include "errors/exception.h"

namespace QVR {

class CHrStringIDException : public CException {
public:
    CHrStringIDException(DWORD messageId, HRESULT hr) : messageId_(messageId), hr_(hr) {}

    // The message of the id from the module's table in one line, inserts as written; "invalid message id"
    // when the table has none.
    std::string Describe() const override;
    HRESULT Error() const { return hr_; }
    DWORD MessageId() const { return messageId_; }

private:
    DWORD messageId_;
    HRESULT hr_;
};

} // namespace QVR
