/*
 * Carries one job through its steps on a detached thread. StartWorker launches the thread, whose
 * body sets up COM, runs a Worker and cleans up after it. The Worker follows the file in current_:
 * each step that moves or renames it hands back a new path, which the next step starts from. The
 * flag inTemp_ decides which of the two move orders applies and whether a failure has anything to
 * bring back. The shared CFlowOutput learns the path along the way and is passed on every way out
 * of the body, so that a waiting caller is woken.
 */
#include "execution/process_thread.h"

#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "XBSDKLib.h"
#include "com/atlmodule.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "execution/file_kinds.h"
#include "execution/job_files.h"
#include "execution/named_lock.h"
#include "execution/step_report.h"
#include "log/flow_logger.h"
#include "os/error.h"
#include "os/files.h"
#include "steps/job_file_update.h"
#include "steps/launch_program.h"
#include "steps/mail_step.h"
#include "steps/move_file_folder.h"
#include "steps/new_file_name.h"
#include "steps/rename_step.h"

namespace draventh {
namespace {

namespace fs = std::filesystem;

constexpr char kProcessMutex[] = "QVRProcess";

// Moves (or copies) the file into the folder under a free name; the new path, or nothing.
std::optional<std::string> PlaceInto(const std::string& file, const std::string& folder, bool copy) {
    // Each candidate name is tried with a call that does not replace, so a file that appears
    // meanwhile is not overwritten. Only ERROR_ALREADY_EXISTS counts as Taken; every other error
    // is No.
    const Placement placement = PlaceUnderFreeName(
        folder, fs::path(file).filename().string(), TLB_QVR_E_MOVFIL_GENFIL_ERR, [&](const std::string& to) {
            try {
                if (copy)
                    tessaly::os::copyFileNoReplace(file, to);
                else
                    tessaly::os::moveFileNoReplace(file, to);
                return Placed::Yes;
            } catch (const tessaly::os::OsError& e) {
                return e.hresult() == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) ? Placed::Taken : Placed::No;
            }
        });
    if (!placement.placed)
        return std::nullopt;
    return placement.destination;
}

// Holds the job by reference, so it must be destroyed before the job. flags_ is a copy that Run
// may narrow, while job_.flags keeps what the execution started with.
class Worker {
public:
    explicit Worker(CQVRFlowJob& job)
        : job_(job), output_{*job.output, job.execution}, current_(job.scannedFile), flags_(job.flags) {}

    HRESULT Run();
    // After a failure: a file still in the temporary folder goes back to where it came from (a copy is
    // removed), and the output path follows it.
    void LeaveNothingInTempFolder();

private:
    HRESULT TakeReportingTarget();
    // Into the temporary folder; a file that cannot go there stays and takes the other order.
    void EarlyMove();
    HRESULT LockedSteps(bool deleteMetadata, HRESULT deleteMetadataRead);
    HRESULT Rename(bool deleteMetadata);
    // The way out of the temporary folder when the file cannot get its name there.
    HRESULT LeaveTempFolder();
    void Replace(const std::string& path) {
        if (!path.empty())
            current_ = path;
    }

    CQVRFlowJob& job_;
    ExecutionOutput output_;
    CReportTarget target_;
    std::string current_;
    JobFlags flags_;
    // True from a successful EarlyMove until the file has left the temporary folder; a failure in
    // between leaves it true, and LeaveNothingInTempFolder acts on that.
    bool inTemp_ = false;
};

HRESULT Worker::TakeReportingTarget() {
    if (!job_.reportingTarget)
        return S_OK;
    // Detached because the unmarshalling call releases the stream itself; the job's destructor
    // then finds no stream and does not release the marshal data again.
    IStream* stream = job_.reportingTarget.Detach();
    if (job_.cookie == 0)
        return CoGetInterfaceAndReleaseStream(stream, IID_IVarnoXBFlowCallback,
                                              reinterpret_cast<void**>(&target_.callback));
    CComPtr<IUnknown> sink;
    // An event sink was marshalled as IUnknown, so its IDispatch is asked for afterwards, in this
    // apartment.
    HRESULT hr = CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&sink));
    if (SUCCEEDED(hr))
        hr = sink->QueryInterface(&target_.sink);
    target_.cookie = job_.cookie;
    return hr;
}

HRESULT Worker::Run() {
    if (job_.scannedFile.empty() && job_.jobFile.empty())
        return E_INVALIDARG;
    if (const HRESULT hr = TakeReportingTarget(); FAILED(hr))
        return hr;
    bool deleteMetadata = false;
    HRESULT deleteMetadataRead = S_OK;
    if (flags_.image && job_.imageStep) {
        CComVariant value;
        // A failed read does not stop the execution here. Its result is kept for LockedSteps,
        // which returns it only if the image step runs without a metadata object.
        deleteMetadataRead = job_.imageStep->GetOption(u"Metadata/DeleteMetadata", &value);
        deleteMetadata = SUCCEEDED(deleteMetadataRead) && value.boolVal == VARIANT_TRUE;
    }
    // A job file is only moved and renamed, and not even that when the metadata is to be deleted.
    // This must come before the test for EarlyMove: with launchPgm cleared, a job file does not
    // enter the temporary folder.
    if (IsJobFile(current_)) {
        flags_.image = flags_.sendEmail = flags_.launchPgm = flags_.ocr = flags_.showOcrProgress = false;
        if (deleteMetadata)
            flags_.moveToFolder = flags_.overrdScanfileName = false;
    }
    if ((flags_.image || flags_.overrdScanfileName) && flags_.launchPgm)
        EarlyMove();
    // A file in the temporary folder skips this move, since LockedSteps moves it out once it has
    // been renamed and enhanced.
    if (flags_.moveToFolder && job_.moveStep && !inTemp_) {
        std::string moved;
        if (const HRESULT hr =
                MoveFileFolder(current_, job_.jobFile, *job_.moveStep, target_, output_, moved, 1);
            FAILED(hr))
            return hr;
        Replace(moved);
    }
    {
        // The block ends the lock before the mail and the launch, so these do not hold up other
        // workers. An early return from the block releases it too.
        const CNamedLock process(kProcessMutex);
        if (!process.held())
            return E_FAIL;
        if (const HRESULT hr = LockedSteps(deleteMetadata, deleteMetadataRead); FAILED(hr))
            return hr;
    }
    // The path is set before Pass, so a caller woken by Pass reads the final one.
    output_.output.Set(output_.execution, current_);
    output_.output.Pass(output_.execution);
    if (flags_.sendEmail) {
        // A mail failure is reported but not returned, so the program is still launched.
        const HRESULT hr = SendScanByMail(current_, job_.jobFile);
        ReportStepResult(hr, FlowStep::SendEmail, std::nullopt, current_, target_);
    }
    if (flags_.launchPgm && job_.launchStep)
        if (const HRESULT hr = LaunchProgram(current_, job_.jobFile, current_, *job_.launchStep, target_, 0);
            FAILED(hr))
            return hr;
    return S_OK;
}

void Worker::EarlyMove() {
    // Neither failure here ends the execution: inTemp_ stays false, and Run goes on to the
    // ordinary move with the file where it was.
    if (!job_.tempFolder) {
        ReportStepResult(E_FAIL, FlowStep::MoveToFolder, std::string(), current_, target_);
        return;
    }
    const auto placed = PlaceInto(current_, *job_.tempFolder, job_.keepCopy);
    if (!placed) {
        ReportStepResult(E_FAIL, FlowStep::MoveToFolder, *job_.tempFolder, current_, target_);
        return;
    }
    current_ = *placed;
    inTemp_ = true;
    output_.output.Set(output_.execution, current_);
    // The caller's file stays where it was: what leaves the temporary folder is the copy.
    if (job_.keepCopy && job_.moveStep)
        job_.moveStep->SetOption(u"KeepCopy", CComVariant(false));
}

// Rename comes first, so the image step works on the file under its new name; the move out of the
// temporary folder comes last and takes the finished file.
HRESULT Worker::LockedSteps(bool deleteMetadata, HRESULT deleteMetadataRead) {
    if (flags_.overrdScanfileName && job_.renameSettings)
        if (const HRESULT hr = Rename(deleteMetadata); FAILED(hr))
            return hr;
    if (flags_.image && job_.imageStep && !HasExtension(current_, ".xps")) {
        // The metadata object has to be handed to the step before EnhanceImages. Without one, the
        // earlier option read decides whether the step may run.
        const HRESULT ready = job_.metadataObject
                                  ? job_.imageStep->SetMetadataObject(job_.metadataObject, job_.metadataText)
                                  : deleteMetadataRead;
        if (FAILED(ready))
            return ready;
        std::string enhanced;
        // The result is only reported: after a failed enhancement the file still leaves the
        // temporary folder and the later steps run. An empty path in enhanced leaves current_
        // unchanged.
        const HRESULT hr = job_.imageStep->EnhanceImages(current_, job_.jobFile, enhanced, job_.windowHandle);
        ReportStepResult(hr, FlowStep::Image, std::nullopt, current_, target_);
        Replace(enhanced);
    }
    if (job_.moveStep && inTemp_) {
        std::string moved;
        if (const HRESULT hr =
                MoveFileFolder(current_, job_.jobFile, *job_.moveStep, target_, output_, moved, 0);
            FAILED(hr))
            return hr;
        Replace(moved);
        inTemp_ = false;
    }
    return S_OK;
}

HRESULT Worker::Rename(bool deleteMetadata) {
    // Taken before the rename, because the job file is updated from the old name to the new path.
    const std::string rememberedName = fs::path(current_).filename().string();
    std::string renamed;
    if (const HRESULT hr = RenameScannedFile(current_, job_.renameSettings, target_, renamed); FAILED(hr))
        return hr;
    Replace(renamed);
    output_.output.Set(output_.execution, current_);
    if (inTemp_) {
        std::string named;
        const HRESULT hr =
            job_.moveStep ? RenameInTempFolder(current_, flags_.moveToFolder, *job_.moveStep, named) : E_FAIL;
        if (FAILED(hr)) {
            ReportStepResult(hr, FlowStep::OverrdScanfileName, std::string(), current_, target_);
            if (const HRESULT left = LeaveTempFolder(); FAILED(left))
                return left;
        } else {
            Replace(named);
        }
    }
    // A renamed job file records its new path under the session; a scanned file looks that path up
    // and has its own new name written there. If the session has no recorded path, nothing is
    // updated.
    if (IsJobFile(current_)) {
        if (!job_.session.empty())
            JobFiles().Set(job_.session, current_);
    } else if (!deleteMetadata && !job_.session.empty()) {
        if (const auto jobFile = JobFiles().Get(job_.session))
            UpdateJobFile(*jobFile, rememberedName, current_);
    }
    return S_OK;
}

HRESULT Worker::LeaveTempFolder() {
    std::string moved;
    const HRESULT hr = MoveFileFolder(current_, job_.jobFile, *job_.moveStep, target_, output_, moved, 1);
    if (FAILED(hr))
        return hr;
    Replace(moved);
    inTemp_ = false;
    return S_OK;
}

void Worker::LeaveNothingInTempFolder() {
    // Nothing to do if the file never entered the folder, has already left it, or no longer exists
    // at current_.
    if (!inTemp_ || !PathTaken(current_))
        return;
    inTemp_ = false;
    if (job_.keepCopy) {
        ::unlink(current_.c_str());
        FlowLog().Write("The copy %s was removed from the temporary folder", current_);
        current_ = job_.scannedFile;
    } else if (const auto back = PlaceInto(current_, job_.sourceFolder, false)) {
        FlowLog().Write("The file %s went back to %s", current_, *back);
        current_ = *back;
    } else {
        FlowLog().Write("The file %s could not leave the temporary folder", current_);
        return;
    }
    output_.output.Set(output_.execution, current_);
}

} // namespace

HRESULT ProcessThreadScannedFile(std::unique_ptr<CQVRFlowJob> job) {
    if (!job)
        return S_OK;
    // Copied out first, because the job is gone by the time Pass is called.
    const std::shared_ptr<CFlowOutput> output = job->output;
    const std::uint64_t execution = job->execution;
    HRESULT hr = CoInitialize(nullptr);
    if (SUCCEEDED(hr)) {
        {
            // The inner block destroys the worker, and with it the reporting interfaces, before
            // the job and the apartment go.
            Worker worker(*job);
            try {
                hr = worker.Run();
            } catch (const tessaly::com::ComError& e) {
                hr = e.hr();
            } catch (const tessaly::os::OsError& e) {
                hr = e.hresult();
            } catch (...) {
                // Exceptions become results, so the clean-up below runs for them as well and none
                // escapes the thread.
                hr = E_FAIL;
            }
            if (FAILED(hr))
                worker.LeaveNothingInTempFolder();
        }
        // The job's COM pointers must be released while the apartment still exists, hence before
        // CoUninitialize.
        job.reset();
        CoUninitialize();
    }
    if (FAILED(hr))
        FlowLog().Write("Crashed in ProcessThreadScannedFile");
    // Wakes a caller when Run ended early or COM could not be started. After a normal run the flag
    // is already set and nothing changes.
    output->Pass(execution);
    return hr;
}

HRESULT StartWorker(std::unique_ptr<CQVRFlowJob> job, std::chrono::milliseconds wait) {
    // Shared with the thread, since the worker may outlive this call and still has to set the
    // promise.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    // Locked before the thread exists, so there is no gap in which the module counts as unused.
    // The thread unlocks it at its end, or the catch does if no thread started.
    tessaly::com::lockModule();
    try {
        std::thread([job = std::move(job), done]() mutable {
            ProcessThreadScannedFile(std::move(job));
            done->set_value();
            tessaly::com::unlockModule();
        }).detach();
    } catch (const std::system_error&) {
        tessaly::com::unlockModule();
        return E_FAIL;
    }
    // Running out of time is no error: S_OK says that the worker was started, not that its steps
    // succeeded. The future comes from a promise, so its destructor does not wait for the worker.
    ended.wait_for(wait);
    return S_OK;
}

} // namespace draventh
