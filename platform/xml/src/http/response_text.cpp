/*
 * Works out the encoding of a reply body and turns its bytes into UTF-8. A byte order mark takes
 * precedence, so the Content-Type is read only when the body starts with none. A charset other
 * than UTF-8 goes through convert, and if that fails the same bytes are decoded as UTF-8 instead.
 * Both ways end in cleanUtf8, so a wrong or unknown charset yields text with replacement
 * characters, not an error.
 */
#include "response_text.h"

#include <cctype>
#include <memory>

#include <glib.h>

#include "com/bstr.h"

namespace tessaly::xml::http {

namespace {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // can be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The charset parameter of a media type, lower-cased and unquoted; empty when there is none.
std::string charsetOf(std::string_view contentType) {
    const std::string lower = lowerCase(contentType);
    // The name counts only straight after a semicolon and blanks: text/xml; Charset="ISO-8859-1"
    // gives iso-8859-1.
    for (auto at = lower.find(';'); at != std::string::npos; at = lower.find(';', at + 1)) {
        const auto name = lower.find_first_not_of(" \t", at + 1);
        if (name == std::string::npos || lower.compare(name, 8, "charset=") != 0) {
            continue;
        }
        // With no later semicolon the count comes from npos and exceeds what is left, so substr
        // takes the rest.
        std::string value = lower.substr(name + 8, lower.find(';', name) - name - 8);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.pop_back();
        }
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

// Valid UTF-8 of any input: what does not decode becomes U+FFFD.
std::string cleanUtf8(std::string_view bytes) {
    return tessaly::com::toUtf8(tessaly::com::toUtf16(bytes));
}

std::optional<std::string> convert(std::string_view bytes, const std::string& from) {
    gsize written = 0;
    std::unique_ptr<gchar, decltype(&g_free)> out(g_convert(bytes.data(), static_cast<gssize>(bytes.size()),
                                                            "UTF-8", from.c_str(), nullptr, &written,
                                                            nullptr),
                                                  &g_free);
    if (!out) {
        return std::nullopt;
    }
    // The length comes from written, so zero bytes inside the text are kept.
    return std::string(out.get(), written);
}

} // namespace

std::string responseText(std::string_view body, const std::optional<std::string>& contentType) {
    std::string_view bytes = body;
    std::string charset;
    if (body.starts_with("\xEF\xBB\xBF")) {
        bytes = body.substr(3);
    } else if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF")) {
        bytes = body.substr(2);
        charset = body[0] == '\xFF' ? "utf-16le" : "utf-16be";
    } else if (contentType) {
        charset = charsetOf(*contentType);
    }
    if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
        if (auto text = convert(bytes, charset)) {
            return cleanUtf8(*text);
        }
    }
    return cleanUtf8(bytes);
}

} // namespace tessaly::xml::http
