#include "errors/report_chain.h"

#include "com/errorinfo.h"

namespace kortaval {
namespace {

thread_local int depth = 0;

} // namespace

ReportScope::ReportScope() {
    if (depth++ == 0)
        SetErrorInfo(0, nullptr);
}

ReportScope::~ReportScope() {
    --depth;
}

} // namespace kortaval
