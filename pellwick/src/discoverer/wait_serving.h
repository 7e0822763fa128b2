// Waiting for an event without blocking the calls a single-threaded apartment has to serve meanwhile.
#pragma once

#include "os/event.h"

namespace pellwick {

// Waits until the event is set. A thread of a single-threaded apartment keeps serving its queue meanwhile
// (a worker may be calling back into it); any other thread simply waits.
void WaitServingApartment(tessaly::os::Event& event);

} // namespace pellwick
