// OBJECT values: a value (or default) element names an object by its class (progid), a path template
// (objectref) and, as its text, the object's id, which takes the place of "%id%" in the template.
#pragma once

#include <optional>
#include <string>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/dispatch.h"

namespace ulvenic {

// What an OBJECT value is resolved for: the object that becomes the resolved object's parent, and the
// document node the resolved object is bound on.
struct ValueOwner {
    IUnknown* object = nullptr;
    CComPtr<IXMLDOMNode> context;
};

// The path the element's objectref gives: every "%id%" replaced by the element's text; empty when objectref
// holds no "%id%". Nothing when the id holds a quote, which would end the literal it is put into.
std::optional<std::u16string> ObjectValuePath(IXMLDOMNode* element);

// The text of an object's default property (dispatch identifier 0), its id; nothing when it cannot be read as
// text.
std::optional<CComBSTR> ObjectIdText(IDispatch* object);

// The object of an OBJECT value element: an object of the class of its progid, created through that class's
// IVarnoXBClassFactory on the owner's context node at the element's path, with the owner as parent. Null when
// any step fails; nothing is reported.
CComPtr<IDispatch> ResolveObjectValue(const ValueOwner& owner, IXMLDOMNode* element);

} // namespace ulvenic
