// The settings of a flow object on their way between its flow element and the object: each key (a reserved
// name or a path of names joined by "/") with its value as text. Keys are held in the ANSI code page (UTF-8
// here), compared byte by byte and walked in ascending order.
#pragma once

#include <map>
#include <string>

#include "com/variant.h"

namespace kortaval {

class FlowSettingsBag {
public:
    using Items = std::map<std::string, std::u16string>;

    void Clear() { items_.clear(); }
    bool Empty() const { return items_.empty(); }
    const Items& Entries() const { return items_; }
    // Null when the key is not in the bag.
    const std::u16string* Find(const std::string& key) const;
    // Adds a key that is not in the bag yet; false when it is.
    bool Insert(const std::string& key, std::u16string value);
    // Adds the key or replaces its value.
    void Put(const std::string& key, std::u16string value);

    // The text converted to the type the value already carries; E_FAIL for a text that type cannot take
    // (a VT_BOOL other than "true", "false" or empty) and for VT_EMPTY or any type without a conversion.
    static HRESULT TextToValue(const std::u16string& text, VARIANT& value);
    // The value as text; VT_EMPTY is an empty text, a type without a conversion E_FAIL.
    static HRESULT ValueToText(const VARIANT& value, std::u16string& text);

private:
    Items items_;
};

} // namespace kortaval
