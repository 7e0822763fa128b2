// Messages made to order for the sender tests: one batch of them, as a builder hands it to a sender.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/mfp_msg_bldr.h"

namespace messaging_test {

struct TestMessage {
    std::u16string url;
    std::u16string name;
    std::u16string verb = u"POST";
    std::u16string body = u"deskprofilename=%N&initial=S";
    std::u16string user = u"";
    std::u16string password = u"";
    bool failedByBuilder = false;
};

// One batch of the messages, numbered from 1, with the posting headers given. "%N" in a body is the
// message's name.
class ListBuilder : public QVR::CMFPMsgBldr {
public:
    explicit ListBuilder(const std::vector<TestMessage>& messages,
                         const std::vector<std::pair<std::u16string, std::u16string>>& headers = {}) {
        auto batch = std::make_unique<QVR::CMFPMsgBatch>(u"", 1, u"POST", u"", u"");
        for (const auto& [name, value] : headers)
            batch->AddPostingHeader(name, value);
        LONG sequence = 1;
        for (const TestMessage& m : messages) {
            std::u16string body = m.body;
            if (const auto at = body.find(u"%N"); at != std::u16string::npos)
                body.replace(at, 2, m.name);
            auto message = std::make_unique<QVR::CMFPMsg>(m.url, QVR::CMFPMsg::textBody, body, m.name, 1,
                                                          sequence++, static_cast<LONG>(messages.size()),
                                                          m.verb, m.user, m.password);
            if (m.failedByBuilder) {
                message->SetResult(HRESULT_FROM_WIN32(1113), 1, 0);
                message->SetErrorText(u"a value the copier's code page cannot hold");
            }
            batch->AddMessage(std::move(message));
        }
        AddBatch(std::move(batch));
    }
    LONG BuildSaveMessages(IXMLDOMNode*, IXMLDOMDocument*) override { return 0; }
    LONG BuildDeleteMessages(IXMLDOMNode*, IXMLDOMDocument*) override { return 0; }
};

} // namespace messaging_test
