// A flow's settings in its flow element: the reserved keys as the attributes id, desc and last_used (the
// style sheet key is never stored), every other key as a prop under flowdata, inside one category element
// per name before its last "/".
#pragma once

#include "XmlDom.h"
#include "handler/settings_bag.h"

namespace kortaval {

inline constexpr char kFlowIdKey[] = "_FlowId";
inline constexpr char kFlowDescriptionKey[] = "_FlowDescription";
inline constexpr char kFlowTimeLastUsedKey[] = "_FlowTimeLastUsed";
inline constexpr char kFlowStyleSheetKey[] = "_FlowStyleSheet";

// Empties the bag and fills it from the element. Throws ComError: E_INVALIDARG for an element that is no
// flow, TLB_QVR_E_XML_ERR for a missing attribute or flowdata, E_FAIL for a key met twice, DOM failures.
void LoadSettingsFromElement(IXMLDOMElement* flow, FlowSettingsBag& bag);

// Writes the bag into the element: the attributes first, then each key in ascending order, categories and
// props created where missing and reused where present; nothing is removed from flowdata. Throws
// ComError: E_INVALIDARG for an element that is no flow or a key that is empty or holds "//" or "./",
// E_FAIL for a reserved key missing from the bag, DOM failures.
void WriteSettingsToElement(IXMLDOMElement* flow, const FlowSettingsBag& bag);

} // namespace kortaval
