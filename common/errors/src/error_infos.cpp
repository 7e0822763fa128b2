/*
 * Adds a report as the newest entry of the thread's error chain. The earlier chain is kept only if
 * the failed call's object confirms error information for the interface. The new entry then goes
 * to the end and the document is published, with source, interface and help data also set on the
 * error object itself.
 */
#include "errors/error_infos.h"

#include "com/comptr.h"
#include "error_chain.h"
#include "errors/registered_names.h"
#include "xml/error.h"

namespace QVR {
namespace {

bool belongsTo(const FailedCall* call) {
    if (!call || !call->object)
        return false;
    CComQIPtr<ISupportErrorInfo> support(call->object);
    // InterfaceSupportsErrorInfo answers S_FALSE for no support, which is a success code, so the
    // test is for S_OK.
    return support && support->InterfaceSupportsErrorInfo(call->iid) == S_OK;
}

// A text that ends with a line break gets two spaces instead, which part it from the appended code.
std::string withCode(std::string_view text, HRESULT hr) {
    // "Disk full\r\n" with 0x8215040b becomes "Disk full  (0x8215040b)"; without the line break
    // the bracket follows the last character directly.
    std::string description(text);
    if (description.ends_with("\r\n"))
        description.replace(description.size() - 2, 2, "  ");
    return description + "(" + detail::hexCode(hr, detail::EntryForm::Report) + ")";
}

} // namespace

void BuildErrorInfosXml(HRESULT hr, std::string_view text, REFCLSID clsid, REFIID iid,
                        std::string_view source, DWORD helpContext, std::string_view helpFile,
                        const FailedCall* after) {
    try {
        const std::string sourceText = source.empty() ? ClassSourceName(clsid) : std::string(source);
        // belongsTo is evaluated as an argument, so the object is asked before takeChain empties
        // the thread's slot.
        const tessaly::xml::Document chain =
            detail::takeChain(belongsTo(after), hr, detail::EntryForm::Report);
        detail::appendEntry(
            chain, {
                       {"HR", detail::hexCode(hr, detail::EntryForm::Report)},
                       {"Source", sourceText},
                       {"GUID", InterfaceNameOf(iid)},
                       {"Description", withCode(text, hr)},
                       {"HelpFile", helpFile.empty() ? std::nullopt : std::optional<std::string>(helpFile)},
                       {"HelpContextID",
                        helpContext ? std::optional<std::string>(std::to_string(helpContext)) : std::nullopt},
                   });
        detail::publishChain(chain, iid, sourceText, helpContext, helpFile);
    } catch (const tessaly::xml::Error&) {
        // the chain is lost with the earlier error information; the report's result stands
    }
}

} // namespace QVR
