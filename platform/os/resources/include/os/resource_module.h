// A module file (executable or shared library) and the resources compiled into it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/resource_id.h"

namespace tessaly::os {

struct Resource {
    std::string_view data; // valid while the module object lives
    LANGID language = 0;
};

class ResourceModule {
public:
    // Reads the resources of the file at path. Opened modules are shared and read again only when the file
    // changed. Throws ResourceError when the file is missing or is no module file.
    static std::shared_ptr<const ResourceModule> open(const std::string& path);

    const std::string& path() const { return path_; }

    // A resource of that type and name. Language 0 takes a neutral resource, else the first one; another
    // language takes that language, else one of the same primary language (low 10 bits).
    std::optional<Resource> find(const ResourceId& type, const ResourceId& name, LANGID language = 0) const;
    // The same; throws ResourceError when there is none.
    Resource load(const ResourceId& type, const ResourceId& name, LANGID language = 0) const;

    // Parses the bytes of a module's resource section; throws ResourceError when they are damaged.
    ResourceModule(std::string path, std::string section);

private:
    struct Entry {
        ResourceId type;
        ResourceId name;
        LANGID language;
        std::size_t offset;
        std::size_t size;
    };

    std::string path_;
    std::string section_;
    std::vector<Entry> entries_;
};

// The full path of the module file that holds the code or data at address.
std::string moduleFileName(const void* address);
// The module that links this library (it is a static library: each module carries its own copy).
std::string currentModuleFileName();

} // namespace tessaly::os
