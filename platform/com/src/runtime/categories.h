// The component categories manager: ICatRegister and ICatInformation over the class database.
#pragma once

#include "com/unknown.h"

namespace tessaly::com::detail {

HRESULT createCategoryManager(REFIID riid, void** ppv);

} // namespace tessaly::com::detail
