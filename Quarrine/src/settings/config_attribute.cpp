/*
 * Reads start from the default and replace it only when the document, the element and the
 * attribute are all found. Writes pass a setter for the element to ChangeQvrConfigNode.
 */
#include "settings/config_attribute.h"

#include "framework/qvr_config.h"
#include "xml/error.h"

namespace quarrine {
namespace {

std::string DefaultOf(std::string_view element, std::string_view attribute) {
    return element == "profileUpdate" && (attribute == "enable" || attribute == "saveAlways") ? "true" : "";
}

} // namespace

bool ReadConfigAttribute(std::string_view element, std::string_view attribute, std::string& value) {
    value = DefaultOf(element, attribute);
    const auto settings = QVR::LoadQvrConfig();
    if (!settings)
        return true;
    // An attribute that is present but empty replaces the default too: enable="" on profileUpdate
    // reads as "", not "true".
    try {
        if (const tessaly::xml::Node found = settings->documentElement().selectSingleNode(element))
            if (auto text = found.getAttribute(attribute))
                value = std::move(*text);
    } catch (const tessaly::xml::Error&) {
        // an element that cannot be selected keeps the default
    }
    return true;
}

bool WriteConfigAttribute(std::string_view element, std::string_view attribute, std::string_view value) {
    return QVR::ChangeQvrConfigNode(
        element, [&](const tessaly::xml::Node& node) { node.setAttribute(attribute, value); });
}

} // namespace quarrine
