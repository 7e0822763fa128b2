// The e-mail step (flag SendEmail): the processed file handed to the user's mail program as the attachment of
// a new message, whose subject and body are the file's name followed by ";".
#pragma once

#include <string>

#include "com/hresult.h"

namespace draventh {

// Whether a mail program can take the message (the platform's one rule).
bool IsMailAvailable();

// S_OK once the mail program has the message; E_INVALIDARG when both paths are empty; E_FAIL when no mail
// program is available (nothing is started) or the hand-off fails. A mail system that cannot be started is
// written to the event log. The job file is not used.
HRESULT SendScanByMail(const std::string& file, const std::string& jobFile);

} // namespace draventh
