// The global interface table of the process.
#pragma once

#include "com/git.h"

namespace tessaly::com::detail {

IGlobalInterfaceTable* globalInterfaceTable();

} // namespace tessaly::com::detail
