// ProcessThreadScannedFile: the worker of one execution, in a single-threaded apartment of its own. It runs
// the steps in their fixed order (into the temporary folder when a program is to be launched on a renamed or
// enhanced file, move, rename, image, out of the temporary folder, e-mail, launch), the rename, the image
// step and the move out of the temporary folder serialised with every other worker by the named mutex
// QVRProcess, and reports each step. Each step's result is checked: a file that cannot take its way through
// the temporary folder takes the other one, and nothing is left there.
#pragma once

#include <chrono>
#include <memory>

#include "com/hresult.h"
#include "execution/flow_job.h"

namespace draventh {

// Starts the worker on the job and waits for it at most `wait`; the worker then goes on alone. The module is
// locked until the worker ends. E_FAIL when no thread can be started.
HRESULT StartWorker(std::unique_ptr<CQVRFlowJob> job, std::chrono::milliseconds wait);

// The worker's body, on its own thread; it owns the job. Its result is the first failure, or S_OK.
HRESULT ProcessThreadScannedFile(std::unique_ptr<CQVRFlowJob> job);

} // namespace draventh
