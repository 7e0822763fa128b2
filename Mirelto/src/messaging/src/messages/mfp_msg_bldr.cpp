#include "messaging/mfp_msg_bldr.h"

#include <string>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "messaging/operation_keywords.h"

namespace QVR {
namespace {

constexpr LONG noop = 0, add = 1;

LONG countDesktopProfilesOtherThan(IXMLDOMNode* profiles, LONG operation) {
    if (!profiles)
        throw tessaly::com::ComError(E_POINTER, "no profiles node");
    const CComBSTR expression("profile[@opcode !='" + std::string(GetOperationName(operation)) +
                              "' and @profiletype='DESKTOP']");
    CComPtr<IXMLDOMNodeList> selected;
    tessaly::com::throwIfFailed(profiles->selectNodes(expression, &selected));
    LONG count = 0;
    tessaly::com::throwIfFailed(selected->get_length(&count));
    return count;
}

} // namespace

LONG CMFPMsgBldr::PopBatch(std::unique_ptr<CMFPMsgBatch>& batch) {
    if (batches_.empty()) {
        batch.reset();
        return -1;
    }
    batch = std::move(batches_.front());
    batches_.pop_front();
    return 0;
}

LONG CMFPMsgBldr::SelectDesktopProfilesForSave(IXMLDOMNode* profiles) {
    return countDesktopProfilesOtherThan(profiles, noop);
}

LONG CMFPMsgBldr::SelectDesktopProfilesForDelete(IXMLDOMNode* profiles) {
    return countDesktopProfilesOtherThan(profiles, add);
}

void CMFPMsgBldr::AddBatch(std::unique_ptr<CMFPMsgBatch> batch) {
    batches_.push_back(std::move(batch));
}

} // namespace QVR
