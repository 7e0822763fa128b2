// Sends one message to the URL with the synchronous or the asynchronous save sender, whose time-out comes
// from the casperon.config beside this program; prints the result code and the milliseconds it took.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "com/bstr.h"
#include "com/comptr.h"
#include "list_builder.h"
#include "messaging/mfp_msg_sender_xml_http.h"
#include "messaging/mfp_msg_sender_xml_http_async.h"

namespace {

class Result : public QVR::ISendNotify {
public:
    HRESULT Send(std::unique_ptr<QVR::CMFPMsg> message) override {
        std::lock_guard lock(mutex_);
        code_ = message->GetResultCode();
        done_ = true;
        changed_.notify_all();
        return S_OK;
    }
    LONG wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return code_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    LONG code_ = 0;
};

// The notifier the sender owns hands its result to the probe's.
class Forward : public QVR::ISendNotify {
public:
    explicit Forward(Result& result) : result_(result) {}
    HRESULT Send(std::unique_ptr<QVR::CMFPMsg> message) override { return result_.Send(std::move(message)); }

private:
    Result& result_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string kind = argv[1];
    const std::u16string url = tessaly::com::toUtf16(argv[2]);
    Result result;
    auto builder = std::make_unique<messaging_test::ListBuilder>(
        std::vector<messaging_test::TestMessage>{{url, u"One"}});
    auto notifier = std::make_unique<Forward>(result);
    const auto start = std::chrono::steady_clock::now();
    CComPtr<QVR::CMFPMsgSender> sender;
    if (kind == "async")
        sender.Attach(new QVR::CMFPMsgSenderXmlHttpAsync(std::move(builder), 443, std::move(notifier)));
    else
        sender.Attach(new QVR::CMFPMsgSenderXmlHttp(std::move(builder), 443, std::move(notifier)));
    if (FAILED(sender->Init()))
        return 1;
    sender->Send();
    const LONG code = result.wait();
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%d %lld\n", static_cast<int>(code), static_cast<long long>(spent.count()));
    std::fflush(stdout);
    std::_Exit(0); // an asynchronous sender's worker may still pause before it ends
}
