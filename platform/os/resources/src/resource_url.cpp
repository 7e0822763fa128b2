#include "os/resource_url.h"

#include <optional>

#include <sys/stat.h>

#include "os/resource_error.h"
#include "os/resource_module.h"
#include "os/url_escape.h"

namespace tessaly::os {
namespace {

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The split of text into module path and the components after it, when some prefix names a file.
std::optional<ResourceUrl> split(std::string_view text) {
    // Tries the longest prefix first. In "/opt/app.so/PIC/7" the prefix "/opt/app.so/PIC" is no
    // file, but "/opt/app.so" is, which leaves "PIC/7". Stopping at slash 0 avoids an empty path
    // and an underflow in slash - 1.
    for (auto slash = text.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = text.rfind('/', slash - 1)) {
        std::string module(text.substr(0, slash));
        if (!isRegularFile(module))
            continue;
        const std::string_view rest = text.substr(slash + 1);
        const auto inner = rest.find('/');
        // One or two components are allowed. Without a slash inner is npos, so inner + 1 wraps to
        // 0 and the last search again finds nothing.
        if (rest.empty() || inner == rest.size() - 1 || rest.find('/', inner + 1) != std::string_view::npos)
            return std::nullopt;
        // A single component is the name of an HTML resource; with two, the type and name are
        // replaced below.
        ResourceUrl url{std::move(module), RT_HTML, ResourceId(urlUnescape(rest)), {}};
        if (inner != std::string_view::npos) {
            if (inner == 0)
                return std::nullopt;
            url.type = ResourceId(urlUnescape(rest.substr(0, inner)));
            url.name = ResourceId(urlUnescape(rest.substr(inner + 1)));
        }
        return url;
    }
    return std::nullopt;
}

bool startsWithScheme(std::string_view url) {
    constexpr std::string_view scheme = "res://";
    if (url.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
        if (c != scheme[i])
            return false;
    }
    return true;
}

} // namespace

ResourceUrl parseResourceUrl(std::string_view url) {
    if (!startsWithScheme(url))
        throw ResourceError(RESOURCE_E_INVALIDURL, "not a res:// URL: " + std::string(url));
    std::string_view body = url.substr(6);
    std::string query;
    if (const auto mark = body.find('?'); mark != std::string_view::npos) {
        query = body.substr(mark + 1);
        body = body.substr(0, mark);
    }
    std::optional<ResourceUrl> parsed = split(body);
    // The literal path goes first so that a file with a real '%' in its name can be found. In the
    // second try a decoded %2F acts as a separator.
    if (!parsed && body.find('%') != std::string_view::npos)
        parsed = split(urlUnescape(body));
    if (!parsed) {
        // Text that had a resource part but no matching file is reported as not found, and
        // anything less as an invalid URL.
        const bool named = body.find('/') != std::string_view::npos && !body.ends_with('/');
        throw ResourceError(named ? RESOURCE_E_URLNOTFOUND : RESOURCE_E_INVALIDURL,
                            "no module file and resource in " + std::string(url));
    }
    parsed->query = std::move(query);
    return std::move(*parsed);
}

std::string loadResourceUrl(std::string_view url) {
    const ResourceUrl parsed = parseResourceUrl(url);
    const auto module = ResourceModule::open(parsed.modulePath);
    if (const auto found = module->find(parsed.type, parsed.name))
        return std::string(found->data);
    const std::string& name = parsed.name.name();
    // The name may be written in quotes that the module's own name lacks. Stripping them can also
    // turn it into a number: "23" in quotes is looked up as resource 23.
    if (name.size() > 2 && name.front() == '"' && name.back() == '"') {
        if (const auto found = module->find(parsed.type, ResourceId(name.substr(1, name.size() - 2))))
            return std::string(found->data);
    }
    // Called for its exception, which tells an unknown type from an unknown name.
    return std::string(module->load(parsed.type, parsed.name).data);
}

} // namespace tessaly::os
