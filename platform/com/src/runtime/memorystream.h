// A stream in memory, for the marshalling calls that hand an interface over in a stream.
#pragma once

#include "com/stream.h"

namespace tessaly::com::detail {

HRESULT createMemoryStream(IStream** stream);

} // namespace tessaly::com::detail
