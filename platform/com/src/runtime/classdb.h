// The class database: what the registry says about a class.
#pragma once

#include <optional>
#include <string>

#include "com/guid.h"
#include "com/registration.h"

namespace tessaly::com::detail {

struct InprocServer {
    std::string path; // absolute
    ThreadingModel threadingModel = ThreadingModel::Main;
};

// The InprocServer32 entry of a class; nothing when the class has none.
std::optional<InprocServer> inprocServerOf(REFCLSID clsid);
// Whether the class is registered at all (CLSID\{clsid} exists).
bool classRegistered(REFCLSID clsid);

} // namespace tessaly::com::detail
