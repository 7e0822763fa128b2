/*
 * Holds one error chain and one nesting depth per thread, so that only the outermost ReportScope
 * clears and publishes the chain. A record must call ResumeChain before it extends the chain and
 * KeepChain after it.
 */
#include "errors/report_chain.h"

#include "com/comptr.h"
#include "com/errorinfo.h"

namespace kortaval {
namespace {

struct Chain {
    int depth = 0;
    CComPtr<IErrorInfo> records;
};

thread_local Chain chain;

} // namespace

ReportScope::ReportScope() {
    // An inner scope, such as get_Item called by PersistFlowsToXML, leaves the outer chain alone
    // and adds to it.
    if (chain.depth++ == 0) {
        chain.records.Release();
        SetErrorInfo(0, nullptr);
    }
}

ReportScope::~ReportScope() {
    if (--chain.depth == 0 && chain.records) {
        SetErrorInfo(0, chain.records);
        chain.records.Release();
    }
}

namespace detail {

void ResumeChain() {
    if (chain.records)
        SetErrorInfo(0, chain.records);
}

void KeepChain() {
    CComPtr<IErrorInfo> extended;
    if (GetErrorInfo(0, &extended) == S_OK && extended)
        chain.records = extended;
}

} // namespace detail
} // namespace kortaval
