/*
 * Subscribes to the events of an FTP server object and routes each to a handler method through a
 * static table. The constructor starts the subscription, and the dispatch base reads the table
 * through sinkEntries.
 */
#include "service/ftp_simple_sink.h"

#include "com/runtime.h"

namespace casperon {

namespace {

using tessaly::dispatch::handler;
using tessaly::dispatch::HandlerInfo;
using Entry = tessaly::dispatch::SinkEntry<CVarnoXBFTPSimpleSink>;
using Sink = CVarnoXBFTPSimpleSink;

// The argument types of each event, in the order of the handler's parameters; a changed handler
// signature needs the matching change here.
constexpr VARTYPE kConnected[] = {VT_BSTR, VT_BSTR, VT_VARIANT};
constexpr VARTYPE kDisconnected[] = {VT_BSTR};
constexpr VARTYPE kBegin[] = {VT_BSTR, VT_I4, VT_I4, VT_VARIANT};
constexpr VARTYPE kComplete[] = {VT_BSTR, VT_I4};
constexpr VARTYPE kError[] = {VT_BSTR, VT_I4};
constexpr HandlerInfo kNoArguments{VT_I4, {}};
constexpr HandlerInfo kConnectedInfo{VT_I4, kConnected};
constexpr HandlerInfo kDisconnectedInfo{VT_I4, kDisconnected};
constexpr HandlerInfo kBeginInfo{VT_I4, kBegin};
constexpr HandlerInfo kCompleteInfo{VT_I4, kComplete};
constexpr HandlerInfo kErrorInfo{VT_I4, kError};

// Each row ties an event's dispatch identifier, 1 to 7, to its handler and signature: event 5
// reaches OnFTPBeginDataTransfer with a string, two longs and a variant.
const Entry kEntries[] = {
    {101, &DIID__IVarnoQuarrineEvents, 1, handler<&Sink::OnFTPStart>, &kNoArguments},
    {101, &DIID__IVarnoQuarrineEvents, 2, handler<&Sink::OnFTPStop>, &kNoArguments},
    {101, &DIID__IVarnoQuarrineEvents, 3, handler<&Sink::OnFTPUserConnected>, &kConnectedInfo},
    {101, &DIID__IVarnoQuarrineEvents, 4, handler<&Sink::OnFTPUserDisconnected>, &kDisconnectedInfo},
    {101, &DIID__IVarnoQuarrineEvents, 5, handler<&Sink::OnFTPBeginDataTransfer>, &kBeginInfo},
    {101, &DIID__IVarnoQuarrineEvents, 6, handler<&Sink::OnFTPDataTransferComplete>, &kCompleteInfo},
    {101, &DIID__IVarnoQuarrineEvents, 7, handler<&Sink::OnFTPError>, &kErrorInfo},
};

} // namespace

CVarnoXBFTPSimpleSink::CVarnoXBFTPSimpleSink(IVarnoXBServiceInternal* service, IVarnoQuarrine* server)
    : service_(service) {
    // service_ is already set here, so an event that arrives during the subscription finds it.
    DispEventAdvise(server);
}

CVarnoXBFTPSimpleSink::~CVarnoXBFTPSimpleSink() {
    // Cuts remote connections to this object before its memory goes.
    CoDisconnectObject(static_cast<IDispatch*>(this), 0);
}

std::span<const Entry> CVarnoXBFTPSimpleSink::sinkEntries() {
    return kEntries;
}

} // namespace casperon
