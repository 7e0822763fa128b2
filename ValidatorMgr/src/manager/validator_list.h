// The validators the manager runs, highest Priority first: the classes of CATID_Validators, else the three
// validators of the system whose class keys exist. Built once per process, by the first validation that
// finds the list empty.
#pragma once

#include <vector>

#include "com/guid.h"
#include "com/hresult.h"
#include "com/types.h"

namespace ismerel {

// The list, built now when it is empty (enumeration errors reported under the interface IValidator);
// empty when nothing could be found.
std::vector<CLSID> RegisteredValidators();

// Priority of the class key: 1 when missing or unreadable.
DWORD GetValidatorPriority(REFCLSID clsid);

} // namespace ismerel
