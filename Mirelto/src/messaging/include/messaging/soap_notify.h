// The notifiers of the SOAP profile driver: those of the other drivers, since it completes its profiles the
// same way (directly on the sender's thread when synchronous, through its window when asynchronous).
#pragma once

#include "messaging/send_notify.h"

namespace QVR {

using CNotifySyncSOAP = CNotifySync;
using CNotifyAsyncSOAP = CNotifyAsync;
using CAutoDelNotifySyncSOAP = CAutoDelNotifySync;
using CAutoDelNotifyAsyncSOAP = CAutoDelNotifyAsync;

} // namespace QVR
