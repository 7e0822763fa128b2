// The D-Bus wire format has no maybe type: call values travel as their GVariant serialization, with their
// type text, inside a D-Bus byte array ("(say)").
#pragma once

#include <glib.h>

#include "com/remoting/value.h"

namespace tessaly::com::remoting {

// The "(say)" of v (a floating reference).
GVariant* sealed(GVariant* v);
// What sealed made, checked as data from outside: null when the type text names no definite type.
Value unsealed(GVariant* v);

} // namespace tessaly::com::remoting
