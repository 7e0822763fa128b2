// The host apartment: a single-threaded apartment of its own thread, where "Apartment" objects asked for
// by threads outside any single-threaded apartment are created and run.
#pragma once

#include <memory>

#include "com/apartment.h"

namespace tessaly::com::detail {

// Started on first use; ends with the process.
std::shared_ptr<Apartment> hostApartment();

} // namespace tessaly::com::detail
