/*
 * Looks up readable names for class and interface identifiers in the registry, falling back to the
 * GUID text where a name must be given.
 */
#include "errors/registered_names.h"

#include "com/guidtext.h"
#include "framework/registry_string.h"

namespace QVR {

std::optional<std::string> ProgIdOf(REFCLSID clsid) {
    auto progId =
        ReadRegistryString(HKEY_CLASSES_ROOT, "CLSID\\" + tessaly::com::formatGuid(clsid) + "\\ProgID", "");
    // An empty default value counts as no ProgID, so ClassSourceName uses the GUID text.
    if (progId && progId->empty())
        return std::nullopt;
    return progId;
}

std::string ClassSourceName(REFCLSID clsid) {
    return ProgIdOf(clsid).value_or(tessaly::com::formatGuid(clsid));
}

std::string InterfaceNameOf(REFIID iid) {
    const std::string text = tessaly::com::formatGuid(iid);
    const auto name = ReadRegistryString(HKEY_CLASSES_ROOT, "Interface\\" + text, "");
    return name && !name->empty() ? *name : text;
}

} // namespace QVR
