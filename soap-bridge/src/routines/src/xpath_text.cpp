/*
 * Reads one node's text as UTF-8; the caller's string is written only on success and keeps its old
 * contents when false is returned.
 */
#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "soaproutines/soap_query.h"

namespace QVR {

bool GetXPathText(IXMLDOMNode* node, std::string_view xpath, std::string& text) {
    if (!node)
        return false;
    CComPtr<IXMLDOMNode> found;
    CComBSTR value;
    if (node->selectSingleNode(CComBSTR(std::string_view(xpath)), &found) != S_OK || !found ||
        FAILED(found->get_text(&value)))
        return false;
    text = value.utf8();
    return true;
}

} // namespace QVR
