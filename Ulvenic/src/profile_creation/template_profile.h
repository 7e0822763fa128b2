// Profile templates: XML documents, read through their URLs, that hold one profile element per profile type.
// The library's own template (XML resource 106 of its module) makes local profiles; each copier driver
// carries its own.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace ulvenic {

// The longest profile name when a template gives no maxlength, or 0.
inline constexpr LONG defaultMaxNameLength = 9999;

// "res://" + the full path of the module + "/xml/106".
CComBSTR GetLocalTemplateUrl();

// Loads the template at url into a new free-threaded document and takes its profile of the type: its element
// into *element and its maxlength into *maxLength (each when asked for; the length is 9999 until read, and
// for a missing, non-numeric or zero maxlength). A failure is reported (0x82151005 for a load that fails,
// 0x82151104 for a document without element, 0x82151006 for a template without a profile of the type, each
// followed by 0x82151007) and answers false. Nothing is cached.
bool LoadTemplateProfile(std::u16string_view url, QvrProfileType type, IXMLDOMNode** element,
                         LONG* maxLength);

// The answers of one template, per profile type: each type's profile is loaded on its first use, under a
// lock, and kept for the life of the cache. A failed load keeps nothing: that use fails (ComError 0x82151104)
// and the next one loads again.
class CTemplateCache {
public:
    explicit CTemplateCache(std::u16string url) : url_(std::move(url)) {}

    LONG MaxNameLength(QvrProfileType type);
    // A deep copy of the template's profile element, not in any document's tree.
    CComPtr<IXMLDOMNode> CopyOfElement(QvrProfileType type);

private:
    struct Profile {
        CComPtr<IXMLDOMNode> element;
        LONG maxLength = defaultMaxNameLength;
    };
    Profile Load(QvrProfileType type);

    const std::u16string url_;
    std::mutex mutex_;
    std::map<QvrProfileType, Profile> profiles_;
};

// The module's cache of its own template, shared by every collection of the process.
CTemplateCache& LocalTemplates();

// The longest name of a local profile: the maxlength of the DESKTOP profile of the module's template.
LONG GetMaxNameLength();

} // namespace ulvenic
