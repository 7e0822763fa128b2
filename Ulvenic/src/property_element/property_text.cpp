/*
 * Converts property text to and from its stored form by way of UTF-8, since the framework's coder
 * is called with UTF-8 text.
 */
#include "property_element/property_text.h"

#include "framework/stored_text.h"

namespace ulvenic {

CComBSTR EscapePropertyText(const CComBSTR& text) {
    return CComBSTR(std::string_view(QVR::EncodeStoredText(text.utf8())));
}

CComBSTR UnescapePropertyText(const CComBSTR& stored) {
    return CComBSTR(std::string_view(QVR::DecodeStoredText(stored.utf8())));
}

} // namespace ulvenic
