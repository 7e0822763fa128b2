/*
 * Prepares libxml2 and libxslt once and gathers formatted messages in a string of the calling
 * thread. The set-up installs default preferences that forbid stylesheets file and network access.
 */
#include "library.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include <libxml/parser.h>
#include <libxslt/security.h>
#include <libxslt/xsltutils.h>

#include "transform_errors.h"

namespace tessaly::xml::detail {

void collectTransformMessage(void*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring call uses up its argument list, so it works on a copy and the second call gets
    // the original.
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size > 0) {
        // One byte more for the terminating null that vsnprintf writes; the resize below cuts it
        // off.
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(size));
        transformMessages().append(text);
    }
    va_end(args);
}

std::string& transformMessages() {
    // One string for each thread, so concurrent transformations do not mix their messages.
    thread_local std::string messages;
    return messages;
}

void ensureLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Every module linking this code has its own once flag; the library's default is set by the first.
        if (xsltGetDefaultSecurityPrefs())
            return;
        xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
        for (const auto option :
             {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
              XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK}) {
            xsltSetSecurityPrefs(prefs, option, xsltSecurityForbid);
        }
        xsltSetDefaultSecurityPrefs(prefs);
    });
}

} // namespace tessaly::xml::detail
