/*
 * Carries settings between a bag and a flow element in both directions. Loading walks the nested
 * categories recursively and joins their names into one key for each prop; writing splits each key
 * again and finds or builds the same nesting. Both entry points check the element first and report
 * failure by throwing. What was already changed stays changed, so a failed load can leave a partly
 * filled bag and a failed write a partly updated element.
 */
#include "handler/flow_settings_xml.h"

#include <string_view>
#include <vector>

#include "com/bstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "document/flow_element.h"

namespace kortaval {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;
using tessaly::com::toUtf16;

constexpr std::u16string_view kCategory = u"category";
constexpr std::u16string_view kProp = u"prop";

struct ReservedKey {
    const char* key;
    std::u16string_view attribute;
};
// Loading and writing both go through this table, so a key added here becomes required in both
// directions. The style sheet key is left out because it is never stored.
constexpr ReservedKey kReservedAttributes[] = {
    {kFlowIdKey, u"id"}, {kFlowDescriptionKey, u"desc"}, {kFlowTimeLastUsedKey, u"last_used"}};

void RequireFlowElement(IXMLDOMElement* flow) {
    CComBSTR name;
    throwIfFailed(flow->get_baseName(&name));
    if (name.view() != u"flow")
        throw ComError(E_INVALIDARG, "not a flow element");
}

// Prefix "scan" and name "mode" give "scan/mode". At the top level the prefix is empty and no
// slash is put in front.
std::string KeyOf(const std::string& prefix, const CComBSTR& name) {
    return prefix.empty() ? name.utf8() : prefix + "/" + name.utf8();
}

void LoadLevel(IXMLDOMNode* level, const std::string& prefix, FlowSettingsBag& bag) {
    // Insert, not Put, so two props of the same name on one level are refused. A top-level prop
    // named like a reserved key is refused too, since those keys are already in the bag.
    for (const auto& prop : ChildElements(level, kProp))
        if (!bag.Insert(KeyOf(prefix, RequiredAttribute(prop, u"name")), std::u16string(TextOf(prop).view())))
            throw ComError(E_FAIL, "a setting met twice");
    for (const auto& category : ChildElements(level, kCategory))
        LoadLevel(category, KeyOf(prefix, RequiredAttribute(category, u"name")), bag);
}

// The names along a key's path; E_INVALIDARG for a key that cannot be stored.
std::vector<std::u16string> NamesOf(const std::string& key) {
    if (key.empty() || key.find("//") != std::string::npos || key.find("./") != std::string::npos)
        throw ComError(E_INVALIDARG, "a key that cannot be stored");
    std::vector<std::u16string> names;
    std::string_view rest = key;
    // "a/b/c" yields "a" and "b" here; "c", the name of the prop, is what remains after the loop.
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        names.push_back(toUtf16(rest.substr(0, slash)));
        rest.remove_prefix(slash + 1);
    }
    names.push_back(toUtf16(rest));
    return names;
}

CComPtr<IXMLDOMElement> AppendElement(IXMLDOMElement* parent, std::u16string_view tag,
                                      std::u16string_view name) {
    CComPtr<IXMLDOMElement> element = CreateElement(parent, tag);
    SetAttribute(element, u"name", name);
    AppendChild(parent, element);
    return element;
}

// The prop of the key under flowdata: "category[@name=...]" for each name before a "/" and "prop[@name=...]"
// for the last. Where that path selects nothing it is made step by step, each step reusing a matching child.
CComPtr<IXMLDOMElement> PropOf(IXMLDOMElement* flowdata, const std::string& key) {
    const std::vector<std::u16string> names = NamesOf(key);
    std::vector<std::u16string> steps;
    std::u16string path;
    for (std::size_t i = 0; i < names.size(); ++i) {
        steps.push_back(std::u16string(i + 1 == names.size() ? kProp : kCategory) +
                        AttributeEquals(u"name", names[i]));
        path += (i ? u"/" : u"") + steps.back();
    }
    // One query settles the usual case of a setting that is already stored.
    if (CComPtr<IXMLDOMElement> prop = SelectElement(flowdata, path))
        return prop;
    CComPtr<IXMLDOMElement> current(flowdata);
    // If "a/b/c" is wanted and only category a exists, a is reused, b is made below it and prop c
    // below b.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        CComPtr<IXMLDOMElement> next = SelectElement(current, steps[i]);
        if (!next)
            next = AppendElement(current, i + 1 == steps.size() ? kProp : kCategory, names[i]);
        current = next;
    }
    return current;
}

} // namespace

void LoadSettingsFromElement(IXMLDOMElement* flow, FlowSettingsBag& bag) {
    RequireFlowElement(flow);
    bag.Clear();
    for (const auto& reserved : kReservedAttributes)
        bag.Put(reserved.key, std::u16string(RequiredAttribute(flow, reserved.attribute).view()));
    LoadLevel(RequiredChildElement(flow, u"flowdata"), {}, bag);
}

void WriteSettingsToElement(IXMLDOMElement* flow, const FlowSettingsBag& bag) {
    RequireFlowElement(flow);
    for (const auto& reserved : kReservedAttributes) {
        const std::u16string* value = bag.Find(reserved.key);
        if (!value)
            throw ComError(E_FAIL, "a reserved setting is missing");
        SetAttribute(flow, reserved.attribute, *value);
    }
    // Loading insists on flowdata, while writing makes it, so a flow element without one can
    // receive its first settings.
    CComPtr<IXMLDOMElement> flowdata = FindChildElement(flow, u"flowdata");
    if (!flowdata) {
        flowdata = CreateElement(flow, u"flowdata");
        AppendChild(flow, flowdata);
    }
    for (const auto& [key, value] : bag.Entries()) {
        // Stored as props as well, the identifier, description and time keys would make the next
        // load fail, because it would meet them a second time.
        const bool reserved = key == kFlowStyleSheetKey || key == kFlowIdKey || key == kFlowDescriptionKey ||
                              key == kFlowTimeLastUsedKey;
        if (reserved)
            continue;
        // Setting the text replaces the old value. A key that cannot be stored throws here, after
        // the keys before it have been written.
        throwIfFailed(PropOf(flowdata, key)->put_text(CComBSTR(value)));
    }
}

} // namespace kortaval
