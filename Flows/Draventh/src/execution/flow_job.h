// CQVRFlowJob: one execution of a flow on one received file, with its own copies of the configured steps and
// settings; made by Execute and owned by the execution's worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "execution/flow_output.h"
#include "steps/image_step.h"
#include "steps/launch_pgm.h"
#include "steps/move_to_folder.h"

namespace draventh {

// The category flags as the execution started with them.
struct JobFlags {
    bool ocr = false;
    bool showOcrProgress = false;
    bool moveToFolder = false;
    bool image = false;
    bool overrdScanfileName = false;
    bool launchPgm = false;
    bool sendEmail = false;
};

struct CQVRFlowJob {
    CQVRFlowJob() = default;
    // Gives back the marshalled reporting target when no worker took it.
    ~CQVRFlowJob();
    CQVRFlowJob(const CQVRFlowJob&) = delete;
    CQVRFlowJob& operator=(const CQVRFlowJob&) = delete;

    // The flow's move options, or none (to the FTP root folder) when MoveToFolder is off.
    std::unique_ptr<CQVRMoveToFolder> moveStep;
    std::string scannedFile;
    std::string jobFile; // empty when the job metadata could not be loaded
    // The session whose current job file the rename updates: the job-file argument, or the path of a job file
    // given without one.
    std::string session;
    CComPtr<IPropertyBag> ocrSettings;
    CComPtr<IPropertyBag> renameSettings;
    CComPtr<IUnknown> metadataObject;
    CComBSTR metadataText;
    // The caller's callback, or the event sink of the cookie (then cookie is not 0), for the worker's
    // apartment.
    CComPtr<IStream> reportingTarget;
    LONG cookie = 0;
    LONG windowHandle = 0;
    std::unique_ptr<CQVRImageStep> imageStep;
    std::unique_ptr<CQVRLaunchPgm> launchStep;
    JobFlags flags;
    std::optional<std::string> tempFolder;
    std::string sourceFolder; // with its trailing "/"
    // The caller keeps its file: it is copied, not moved, into the temporary folder.
    bool keepCopy = false;
    // Where the file is, for the flow object's GetOutputFilePath.
    std::shared_ptr<CFlowOutput> output;
    std::uint64_t execution = 0;
};

} // namespace draventh
