// res:// URLs: a resource of a module file, "res://<module path>/[<type>/]<name>[?<query>]".
#pragma once

#include <string>
#include <string_view>

#include "os/resource_id.h"

namespace tessaly::os {

struct ResourceUrl {
    std::string modulePath;
    ResourceId type = RT_HTML; // a URL without a type names an HTML resource
    ResourceId name;
    std::string query; // the text after "?", without it
};

// Splits a URL. The module path is the longest leading part that names an existing regular file; percent
// escapes in the path are decoded when the path does not name a file as written. Throws ResourceError
// (RESOURCE_E_INVALIDURL) for another scheme or a URL without a name, RESOURCE_E_URLNOTFOUND when no leading
// part names a file.
ResourceUrl parseResourceUrl(std::string_view url);

// The bytes of the resource that a URL names, read from the module file. A name in double quotes matches the
// resource of that name with or without the quotes. Throws ResourceError.
std::string loadResourceUrl(std::string_view url);

} // namespace tessaly::os
