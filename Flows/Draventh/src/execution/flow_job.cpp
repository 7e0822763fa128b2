/*
 * Frees the marshalled interface in a reporting stream nobody has unmarshalled.
 */
#include "execution/flow_job.h"

#include "com/runtime.h"

namespace draventh {

CQVRFlowJob::~CQVRFlowJob() {
    if (reportingTarget)
        CoReleaseMarshalData(reportingTarget);
}

} // namespace draventh
