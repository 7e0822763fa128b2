// CMFPMsgBldr: the base of the message builders. A build turns a copier's pending desktop profiles into
// batches of messages, kept first in, first out until a sender takes them.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>

#include "XmlDom.h"
#include "com/comptr.h"
#include "messaging/mfp_msg_batch.h"

namespace QVR {

class CMFPMsgBldr {
public:
    CMFPMsgBldr() = default;
    virtual ~CMFPMsgBldr() = default;
    CMFPMsgBldr(const CMFPMsgBldr&) = delete;
    CMFPMsgBldr& operator=(const CMFPMsgBldr&) = delete;

    // profiles: the node whose profile children are the copier's profiles; applicationDocument: the
    // application object's document (its transfer service's accounts). Return 0; DOM failures throw
    // ComError, and the batches already built stay in the list.
    virtual LONG BuildSaveMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) = 0;
    virtual LONG BuildDeleteMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) = 0;

    // Takes the first batch out: 0, or -1 and null when there is none.
    LONG PopBatch(std::unique_ptr<CMFPMsgBatch>& batch);

    // The desktop profiles a save sends (opcode other than NOOP) and a delete removes (other than ADD).
    static LONG SelectDesktopProfilesForSave(IXMLDOMNode* profiles);
    static LONG SelectDesktopProfilesForDelete(IXMLDOMNode* profiles);
    // The desktop profiles below profiles whose opcode is (or, with other, is not) the operation's keyword.
    static CComPtr<IXMLDOMNodeList> SelectDesktopProfiles(IXMLDOMNode* profiles, LONG operation, bool other);

protected:
    void AddBatch(std::unique_ptr<CMFPMsgBatch> batch);
    // The batch of a group's desktop profiles, numbered from firstIndex.
    using GroupBatch =
        std::function<std::unique_ptr<CMFPMsgBatch>(LONG group, IXMLDOMNodeList* profiles, LONG firstIndex)>;
    // One batch per group (operation) that has desktop profiles, in the groups' order, the numbers counted
    // from 1 over all of them and going on after the messages each batch actually holds.
    void BuildGroups(IXMLDOMNode* profiles, const std::array<LONG, 3>& groups, const GroupBatch& makeBatch);

private:
    std::deque<std::unique_ptr<CMFPMsgBatch>> batches_;
};

} // namespace QVR
