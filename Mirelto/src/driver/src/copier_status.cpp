// The copier's status: the stored status, the probe behind a fresh one, the announcement of a change and
// the copier's place in the process's status polling.
#include <cctype>

#include "com/date.h"
#include "driver/copier_core.h"
#include "driver/status_poller.h"
#include "driver/status_text.h"
#include "errors/event_log.h"
#include "framework/attributes.h"
#include "framework/casperon_config.h"
#include "framework/qvr_config.h"
#include "messaging/icmp_ping.h"
#include "messaging/xml_property_helpers.h"

namespace QVR {

using tessaly::com::throwIfFailed;

namespace {

constexpr DWORD kDefaultPingTimeOut = 2000;

// Returns the status child and throws when it is absent, so callers can use the result without a
// null test.
CComPtr<IXMLDOMNode> StatusElement(IXMLDOMNode* copier) {
    CComPtr<IXMLDOMNode> status;
    throwIfFailed(copier->selectSingleNode(CComBSTR(u"status"), &status));
    if (!status)
        throw tessaly::com::ComError(E_POINTER, "the copier has no status element");
    return status;
}

std::string Upper(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for negative char values.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Seconds from the first failure to the current one; 0 when either time does not read as a date.
long long FailurePeriod(const std::string& first, const std::string& current) {
    const auto firstDate = tessaly::com::parseDate(first);
    const auto currentDate = tessaly::com::parseDate(current);
    if (!firstDate || !currentDate)
        return 0;
    const auto firstTime = tessaly::com::timeFromDate(*firstDate);
    const auto currentTime = tessaly::com::timeFromDate(*currentDate);
    return firstTime && currentTime ? static_cast<long long>(*currentTime - *firstTime) : 0;
}

} // namespace

// Reads the stored status, optionally replaces it by a fresh probe, then applies the polling
// interval. The interval -1 leaves polling alone, 0 records the value without starting the poller,
// and a positive value records it and starts the poller.
HRESULT CCopierCore::get_Status(VARIANT_BOOL now, LONG interval, QvrCopierStatus* status) {
    if (!status)
        return E_POINTER;
    if (interval < -1)
        return E_INVALIDARG;
    return WithCopier([&](IXMLDOMNode* copier) {
        LONG polling = interval;
        // The configuration may override the interval; the caller's value serves as the default.
        ReadCasperonConfigInt("overrideStatusIntervalKnob", polling, interval);
        const QvrCopierStatus stored = StatusFromText(GetStoredStatus(copier));
        *status = stored;
        if (now == VARIANT_TRUE) {
            *status = RefreshStatus();
            if (*status != stored)
                FireInternalStatusChange(*status);
            // Written after RefreshStatus, which compares its result with the old text here to
            // decide whether to log a failure.
            SetChildText(copier, "status", StatusToText(*status), false);
        }
        if (polling == -1)
            return S_OK;
        SetNodeAttribute(StatusElement(copier), "statuspollinginterval", std::to_string(polling));
        if (polling == 0)
            return S_OK;
        CComPtr<IVarnoCasperon> application;
        HRESULT hr = GetApplication(&application);
        if (FAILED(hr) || !application)
            return FAILED(hr) ? hr : E_POINTER;
        return StatusPoller::Instance().Start(application, GetOwnerDocument(copier));
    });
}

// Probes the copier by ping and returns the status without storing it; get_Status does the
// storing. Failure stamps and the event log are updated on the way.
QvrCopierStatus CCopierCore::RefreshStatus() {
    std::string measures, timeout;
    ReadQvrConfigValue("EnableMeasures", measures);
    ReadQvrConfigValue("DiscardedScannerTimeout", timeout);
    const long long days = std::atoll(timeout.c_str());
    // The limit is in seconds, to match FailurePeriod: 2 days become 172800.
    const long long limit = days * 24 * 60 * 60;

    const std::string ip = GetIPAddressString();
    CIcmpPing ping;
    // If this fails no ping is sent, the status stays unknown, and the error is kept for the log.
    HRESULT failure = ping.PingHost();
    QvrCopierStatus status = qvrCopierStatusUnknown;
    if (SUCCEEDED(failure)) {
        failure = ping.Ping(ip, GetPingTimeOut(kDefaultPingTimeOut));
        // Only a time-out means offline; other ping errors say nothing about the copier and leave
        // it unknown.
        status = failure == S_OK                      ? qvrCopierStatusOnline
                 : failure == TLB_QVR_E_PING_TIME_OUT ? qvrCopierStatusOffline
                                                      : qvrCopierStatusUnknown;
    }
    // A copier that answers is online; a long failure period is the scan receiving service's judgement.
    if (failure != S_OK && Upper(measures) == "TRUE") {
        const std::string now = tessaly::com::formatDate(tessaly::com::localNow());
        CComBSTR first, count;
        // The first stamp is kept while the current one moves on, so the period between them grows
        // with each failed probe.
        get_FirstFailTime(&first);
        const std::string firstText = first.Length() != 0 ? first.utf8() : now;
        if (first.Length() == 0)
            put_FirstFailTime(CComBSTR(std::string_view(now)));
        put_CurFailTime(CComBSTR(std::string_view(now)));
        get_Failcount(&count);
        // Both tests must hold. With 2 days, the stamps must lie at least 172800 seconds apart and
        // the count must be at least 2. With 0 days and no stored count, the first failure already
        // meets both.
        if (FailurePeriod(firstText, now) >= limit && std::atoll(count.utf8().c_str()) >= days)
            status = qvrCopierStatusCommunicationError;
    }
    if (failure != S_OK) {
        // A copier that keeps failing is logged once per change of its status.
        const CComPtr<IXMLDOMNode> copier = CopierElement();
        // While get_Status has not yet stored the new status, the child still holds the previous
        // one, so a repeated failure with the same status is not logged again.
        if (copier && ReadChildText(copier, "status") != StatusToText(status))
            ReportErrorToEventLogV(failure, m_clsidDriver, IID_IVarnoXBCopier, ip);
    }
    return status;
}

void CCopierCore::SetStatusUnknown() {
    // Announced without comparing to the stored status, unlike in get_Status.
    FireInternalStatusChange(qvrCopierStatusUnknown);
    if (const CComPtr<IXMLDOMNode> copier = CopierElement())
        SetChildText(copier, "status", StatusToText(qvrCopierStatusUnknown), false);
}

} // namespace QVR
