/*
 * Implements a COM flow object that keeps its options in one table-driven store and runs the
 * configured steps on a received file. Property calls, the property bag and the category dialogs
 * all work on that store, and dirty_ records whether Save has anything to write. Execute copies
 * flags and step options into a separate job, so the worker gets step objects of its own, and then
 * hands the job over. The output record shared with the job lets GetOutputFilePath find the file
 * afterwards. Saving, executing and option access by key answer TLB_QVR_E_INVALIDOBJ without the
 * identifier that FinalConstruct sets.
 */
#include "flow/varno_flow_lgcy.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <span>

#include "com/bstr.h"
#include "com/comsafearray.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "errors/report.h"
#include "execution/file_kinds.h"
#include "execution/process_thread.h"
#include "execution/property_bag.h"
#include "execution/temp_folder.h"
#include "framework/com_guard.h"
#include "framework/folders.h"
#include "framework/locale.h"
#include "framework/system.h"
#include "log/flow_events.h"
#include "log/flow_logger.h"
#include "os/code_page.h"
#include "os/event_log.h"
#include "steps/new_file_name.h"

namespace draventh {
namespace {

using tessaly::com::view;

namespace fs = std::filesystem;

constexpr UINT kDescriptionString = 105;
constexpr auto kWorkerWait = std::chrono::milliseconds(3000);
constexpr char16_t kStyleSheetResource[] = u"/302";
// An OR of the enumerators gives an integer, hence the cast back to the enumeration.
constexpr qvrFlowCaps kCaps =
    static_cast<qvrFlowCaps>(QVR_DISPLAYWINDOW | QVR_GETHTMLDISPLAY | QVR_PROPERTY | QVR_PROPERTIES);

// The categories whose objects Save makes before it writes, in its order, with whether only when their flag
// is on.
struct SaveCategory {
    // Written with its trailing slash, the form EnsureCategory is called with throughout.
    std::u16string_view name;
    // The argument for options_.Flag; Save looks at it only when always is false.
    std::size_t flag;
    bool always;
};
// With every flag off, Save still makes three of the five: LaunchPgm, Image and MoveToFolder.
constexpr SaveCategory kSaveCategories[] = {{u"Ocr/", kOcr, false},
                                            {u"LaunchPgm/", kLaunchPgm, true},
                                            {u"Image/", kImage, true},
                                            {u"MoveToFolder/", kMoveToFolder, true},
                                            {u"OverrdScanfileName/", kOverrdScanfileName, false}};
// The order in which InitNew and an execution make the objects of the categories that are on.
constexpr std::pair<std::u16string_view, std::size_t> kInitCategories[] = {
    {u"Ocr/", kOcr},
    {u"LaunchPgm/", kLaunchPgm},
    {u"Image/", kImage},
    {u"MoveToFolder/", kMoveToFolder},
    {u"OverrdScanfileName/", kOverrdScanfileName}};

// Whether GetProperties selects the entry for the query (its stars removed when it holds "/*").
bool Selected(const OptionEntry& entry, std::u16string_view query) {
    // Reserved keys stay hidden whatever the query, in step with get_Property, which refuses them,
    // and SetProperties, which skips them.
    if (IsReserved(entry.key))
        return false;
    const std::u16string_view category = CategoryOf(entry.key);
    // An entry without a category answers to "*" and to the empty query, one with a category to
    // "*" and to its own name. The comparison is exact, so the query must have the very form
    // CategoryOf returns.
    return category.empty() ? query == u"*" || query.empty() : query == u"*" || query == category;
}

// An option that is not listed here does not reach the job: its image step keeps the value it was
// constructed with.
constexpr std::u16string_view kImageOptions[] = {u"AutoCrop",
                                                 u"Straighten",
                                                 u"Despeckle",
                                                 u"Compress",
                                                 u"ShowICTProgress",
                                                 u"QFactor",
                                                 u"Metadata/EmbedMetadata",
                                                 u"Metadata/DeleteMetadata"};
// FileType, which ShowCategoryDialog sets for the dialog, is not among the options carried over to
// the job.
constexpr std::u16string_view kLaunchOptions[] = {u"AppPath", u"CmdArg", u"CmdArgType"};

// The outside metadata component, which is handed the job file.
constexpr CLSID kMetadataComponent{
    0xAF87F0A1, 0xCF33, 0x4E03, {0xB6, 0xE6, 0x8F, 0x30, 0x20, 0xBD, 0x2B, 0x1C}};
// LoadJobMetadata treats the pointer it gets under this identifier as an IJobMetadata, so the two
// must stay a matching pair.
constexpr IID kMetadataInterface{
    0x8DB15362, 0x99B2, 0x4F43, {0x91, 0x60, 0x60, 0xEE, 0xB8, 0x43, 0x0F, 0x54}};
// Its two calls after those of IDispatch: the job file's metadata object, then its text.
struct IJobMetadata : IDispatch {
    // The order and signatures of these two calls are a binary contract with the component:
    // swapping them would call the wrong vtable slot.
    virtual HRESULT Load(BSTR jobFile, IUnknown** metadata) = 0;
    virtual HRESULT Text(BSTR* text) = 0;

protected:
    // Protected, so that code holding the interface cannot delete the object and must give it up
    // through Release.
    ~IJobMetadata() = default;
};

// Copies the options of one step object into another.
HRESULT CopyOptions(CQVRFlowStep& from, CQVRFlowStep& to, std::span<const std::u16string_view> names) {
    // Stops at the first failure and leaves the options copied so far in the target;
    // StartExecution then drops the whole job.
    for (const std::u16string_view name : names) {
        CComVariant value;
        if (const HRESULT hr = from.GetOption(name, &value); FAILED(hr))
            return hr;
        if (const HRESULT hr = to.SetOption(name, value); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The folder without blanks around it and without one trailing "/".
std::u16string TrimmedFolder(std::u16string_view folder) {
    constexpr std::u16string_view blanks = u" \t\r\n";
    // Text that is empty or all blanks ends here as an empty folder; the length sum below needs a
    // first character that is not blank.
    const auto first = folder.find_first_not_of(blanks);
    if (first == std::u16string_view::npos)
        return {};
    folder = folder.substr(first, folder.find_last_not_of(blanks) - first + 1);
    // The size test keeps the root folder: " /scans/in/ " becomes "/scans/in", but "/" stays "/".
    // Only one slash goes, so "/scans//" becomes "/scans/".
    if (folder.size() > 1 && folder.ends_with(u'/'))
        folder.remove_suffix(1);
    return std::u16string(folder);
}

std::u16string QueryOf(BSTR query) {
    std::u16string text(view(query));
    if (text.find(u"/*") != std::u16string::npos)
        std::erase(text, u'*');
    return text;
}

} // namespace

HRESULT CVarnoFlowLgcy::Report(HRESULT hr) {
    return QVR::ReportError(hr, CLSID_VarnoFlowLgcy, IID_IVarnoXBFlow);
}

// Makes the identifier before InitNew or Load can be called, because later methods test it for
// null to tell whether the object is usable.
HRESULT CVarnoFlowLgcy::FinalConstruct() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        return E_FAIL;
    CComBSTR id(tessaly::com::formatGuid16(guid));
    // A null string here means that its allocation failed.
    if (!id)
        return E_OUTOFMEMORY;
    options_.SetId(std::move(id));
    // Held by shared pointer because each started job takes a reference too: the record stays
    // alive for a job that outlasts this object.
    output_ = std::make_shared<CFlowOutput>(QVR::GetFtpRootFolder());
    return S_OK;
}

// IPersistPropertyBag

HRESULT CVarnoFlowLgcy::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_FAIL;
    *clsid = CLSID_VarnoFlowLgcy;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::InitNew() {
    // Building the strings can throw, and an exception must not cross a COM call, so the body runs
    // inside CatchHResult.
    return QVR::CatchHResult([&] {
        options_.SetTimeLastUsed(std::time(nullptr));
        const auto& resources = QVR::ModuleLocale().Resources();
        // A missing string resource gives an empty description instead of a failure.
        options_.SetDescription(CComBSTR(resources.string(kDescriptionString).value_or("")));
        options_.SetStyleSheet(CComBSTR(u"res://" + tessaly::os::utf8ToUtf16(resources.resourceModulePath()) +
                                        kStyleSheetResource));
        // A new flow counts as unsaved, so its first Save writes the table.
        dirty_ = true;
        // The results are not looked at: a category that cannot be made does not stop the flow
        // from being created. Save and PrepareJobSteps ask again and do check.
        for (const auto& [category, flag] : kInitCategories)
            if (options_.Flag(flag))
                options_.EnsureCategory(category, true);
        return S_OK;
    });
}

HRESULT CVarnoFlowLgcy::Load(IPropertyBag* bag, IErrorLog* errorLog) {
    if (!bag)
        return E_POINTER;
    // The first failing read ends the load; entries read before it are already in the options, and
    // dirty_ keeps its old value.
    for (std::size_t i = 0; i < kOptionTable.size(); ++i) {
        // InitNew derives the style sheet from the module's path, so it is neither loaded nor
        // saved.
        if (i == kFlowStyleSheet)
            continue;
        CComVariant value;
        // On entry to Read, the variant's type tells the bag which type the caller wants back.
        value.vt = kOptionTable[i].type;
        const std::u16string key(kOptionTable[i].key);
        if (const HRESULT hr = bag->Read(key.c_str(), &value, errorLog); FAILED(hr))
            return hr;
        options_.WriteTableEntry(i, value);
    }
    // The options now match the bag, so a Save right after this writes nothing.
    dirty_ = false;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::Save(IPropertyBag* bag, BOOL, BOOL) {
    if (!bag)
        return E_POINTER;
    // Checked before dirty_, so an object without an identifier fails even when it has nothing to
    // write.
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    // This flag alone decides whether anything is written; the two BOOL arguments have no effect.
    if (!dirty_)
        return S_OK;
    // All categories are made before the first write, so a failure in this loop leaves the bag as
    // it was.
    for (const SaveCategory& category : kSaveCategories) {
        if (!category.always && !options_.Flag(category.flag))
            continue;
        const HRESULT hr = options_.EnsureCategory(category.name, false);
        // The OCR component is not installed: its options are written as they wait.
        if (FAILED(hr) && hr != TLB_QVR_E_OCR_COMP)
            return Report(hr);
    }
    // A failure in this loop can leave the bag partly written. dirty_ is then still set, so a
    // later Save writes the whole table again.
    for (std::size_t i = 0; i < kOptionTable.size(); ++i) {
        if (i == kFlowStyleSheet)
            continue;
        CComVariant value;
        if (!options_.ReadTableEntry(i, &value))
            return Report(E_FAIL);
        const std::u16string key(kOptionTable[i].key);
        if (const HRESULT hr = bag->Write(key.c_str(), &value); FAILED(hr))
            return Report(hr);
    }
    dirty_ = false;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoXBFlow || riid == IID_IPersistPropertyBag ? S_OK : S_FALSE;
}

// IVarnoXBFlow

HRESULT CVarnoFlowLgcy::get_ID(VARIANT* id) {
    if (!id)
        return E_INVALIDARG;
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    // Sets the variant to VT_EMPTY without freeing anything: the caller's variant is taken as
    // uninitialised.
    VariantInit(id);
    return options_.ReadTableEntry(kFlowId, id) ? S_OK : Report(E_OUTOFMEMORY);
}

HRESULT CVarnoFlowLgcy::get_Property(BSTR name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    // Done before the remaining checks, so that after any failure but E_POINTER the caller holds a
    // variant it can clear.
    VariantInit(value);
    if (!name)
        return E_INVALIDARG;
    if (!options_.Id())
        return TLB_QVR_E_INVALIDOBJ;
    if (IsReserved(view(name)))
        return E_INVALIDARG;
    // An unknown name gives E_NOTIMPL here and a reserved one E_INVALIDARG, while put_Property
    // answers E_INVALIDARG to both. Neither method goes through Report.
    const auto index = FindOption(view(name));
    if (!index)
        return E_NOTIMPL;
    return options_.ReadTableEntry(*index, value) ? S_OK : E_FAIL;
}

HRESULT CVarnoFlowLgcy::put_Property(BSTR name, VARIANT value) {
    if (!name || value.vt == VT_EMPTY)
        return E_INVALIDARG;
    if (!options_.Id())
        return TLB_QVR_E_INVALIDOBJ;
    const auto index = FindOption(view(name));
    if (!index || IsReserved(view(name)))
        return E_INVALIDARG;
    if (!options_.WriteTableEntry(*index, value))
        return E_FAIL;
    // Set after every accepted write, even one that repeats the present value.
    dirty_ = true;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::Execute(BSTR scannedFile, BSTR jobFile, LONG window, LONG cookie,
                                VARIANT_BOOL keepCopy, IUnknown* callback) {
    CQVRFlowLogger& log = FlowLog();
    // Only a missing data folder ends the call here; a log file that cannot be opened does not.
    // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK to know that a worker was
    // started.
    if (!log.OpenInDataFolder())
        return S_FALSE;
    // Keeps a null name apart from an empty one: StartExecution refuses the first outright and
    // looks the second up as a path.
    std::optional<std::string> scanned;
    if (scannedFile)
        scanned = tessaly::com::toUtf8(view(scannedFile));
    const std::string job = jobFile ? tessaly::com::toUtf8(view(jobFile)) : std::string();
    log.Write("VarnoFlowLgcy Execution of %s Started ", scanned.value_or(""));
    // keepCopy must equal VARIANT_TRUE, which is -1; a caller's 1 counts as false.
    const HRESULT hr = QVR::CatchHResult(
        [&] { return StartExecution(scanned, job, window, cookie, keepCopy == VARIANT_TRUE, callback); });
    if (FAILED(hr)) {
        log.Write("Execution of VarnoFlowLgcy Failed(Inside Catch)");
        return Report(hr);
    }
    options_.SetTimeLastUsed(std::time(nullptr));
    log.Write("Finshed Execution of VarnoFlowLgcy");
    // Rolling the log over reads the whole file, so the size is looked at once per started
    // execution and not at each line.
    log.CheckSize();
    return S_OK;
}

// The order matters: PrepareJobSteps runs first, since the temporary folder, the rename settings
// and the metadata all depend on job->flags, and StartWorker runs last, since it takes the job
// away.
HRESULT CVarnoFlowLgcy::StartExecution(const std::optional<std::string>& scannedFile,
                                       const std::string& jobFile, LONG window, LONG cookie, bool keepCopy,
                                       IUnknown* callback) {
    if (!options_.Id())
        return TLB_QVR_E_INVALIDOBJ;
    // A received name is an exact path: nothing but a file or folder at exactly that path counts.
    if (!scannedFile || scannedFile->find('\0') != std::string::npos || !PathTaken(*scannedFile))
        return E_INVALIDARG;
    auto job = std::make_unique<CQVRFlowJob>();
    // The folder ends in a slash: "/in/a.tif" gives "/in/".
    job->sourceFolder = fs::path(*scannedFile).parent_path().string() + "/";
    job->scannedFile = *scannedFile;
    job->jobFile = jobFile;
    // The job file comes first, then the received file if it is itself a job file; otherwise the
    // session stays empty.
    job->session = !jobFile.empty() ? jobFile : IsJobFile(*scannedFile) ? *scannedFile : std::string();
    job->keepCopy = keepCopy;
    if (const HRESULT hr = PrepareJobSteps(*job, keepCopy); FAILED(hr))
        return hr;
    // Only a file that waits there for its rename and image steps needs the temporary folder.
    if ((job->flags.image || job->flags.overrdScanfileName) && job->flags.launchPgm &&
        !IsJobFile(*scannedFile))
        job->tempFolder = EnsureTempFolder(tessaly::com::toUtf8(view(options_.Id())));
    // The job carries the namer's saved settings, not the namer object, which stays with this
    // flow.
    if (job->flags.overrdScanfileName && options_.Namer()) {
        job->renameSettings = CQVRPropertyBag::Create();
        CComPtr<IPersistPropertyBag> persist;
        if (const HRESULT hr = options_.Namer()->QueryInterface(&persist); FAILED(hr))
            return hr;
        // FALSE leaves the namer's own changed state alone; TRUE asks for every property, not just
        // those changed since its last save.
        if (const HRESULT hr = persist->Save(job->renameSettings, FALSE, TRUE); FAILED(hr))
            return hr;
    }
    // Failing to load the metadata does not end the execution: it goes on with an empty job file
    // name, while job->session, set above, keeps the name.
    if (job->flags.image && !metadataObject_ && FAILED(LoadJobMetadata(jobFile)))
        job->jobFile.clear();
    if (const HRESULT hr = MarshalReportingTarget(*job, cookie, callback); FAILED(hr))
        return hr;
    if (window != 0)
        job->windowHandle = window;
    job->metadataObject = metadataObject_;
    // Makes a separate string for the job, so the flow keeps its own.
    job->metadataText = CComBSTR(view(metadataText_));
    job->output = output_;
    // Begin comes before the start, so the worker cannot pass an execution that the record does
    // not know yet. The number is kept in a local because the job is moved away on the next line.
    const std::uint64_t execution = job->execution = output_->Begin(*scannedFile);
    const HRESULT hr = StartWorker(std::move(job), kWorkerWait);
    // Passed here on behalf of a worker that did not start; otherwise GetOutputFilePath would wait
    // for it up to kWaitBound.
    if (FAILED(hr))
        output_->Pass(execution);
    return hr;
}

// A callback wins over a cookie. With neither, or with a cookie that has no sink, the answer is
// still S_OK and the job simply has no reporting target.
HRESULT CVarnoFlowLgcy::MarshalReportingTarget(CQVRFlowJob& job, LONG cookie, IUnknown* callback) {
    // An interface pointer belongs to its apartment, so it travels in a stream that the worker can
    // unmarshal on its own thread.
    if (callback)
        return CoMarshalInterThreadInterfaceInStream(IID_IVarnoXBFlowCallback, callback,
                                                     &job.reportingTarget);
    if (cookie == 0)
        return S_OK;
    const CComPtr<IUnknown> sink = SinkOf(static_cast<DWORD>(cookie));
    if (!sink)
        return S_OK;
    if (const HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IUnknown, sink, &job.reportingTarget);
        FAILED(hr))
        return hr;
    // Set on the sink route alone, after the marshalling worked; the stream then holds an IUnknown
    // and not an IVarnoXBFlowCallback.
    job.cookie = cookie;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::PrepareJobSteps(CQVRFlowJob& job, bool keepCopy) {
    const auto on = [&](std::size_t flag) {
        return options_.Flag(flag) != VARIANT_FALSE;
    };
    // Matched by position. All seven are bool, so a swapped pair would still compile and turn on
    // the wrong step.
    job.flags = {on(kOcr),       on(kShowOcrProgress), on(kMoveToFolder), on(kImage), on(kOverrdScanfileName),
                 on(kLaunchPgm), on(kSendEmail)};
    // Makes the step objects of the categories that are on, which the blocks below then copy from.
    for (const auto& [category, flag] : kInitCategories) {
        if (!on(flag))
            continue;
        const HRESULT hr = options_.EnsureCategory(category, false);
        // No step reads the OCR settings, so the absent OCR component fails nothing.
        if (FAILED(hr) && !(flag == kOcr && hr == TLB_QVR_E_OCR_COMP))
            return hr;
    }
    // There are three outcomes: on with a step object gives a configured copy, on without one
    // gives no move step, and off gives a move step as constructed, without a target path set
    // here.
    if (job.flags.moveToFolder && options_.MoveStep()) {
        job.moveStep = std::make_unique<CQVRMoveToFolder>();
        CComVariant target;
        if (const HRESULT hr = options_.MoveStep()->GetOption(u"TargetPath", &target); FAILED(hr))
            return hr;
        // Only the job's copy is trimmed; the flow's stored option keeps the text as it was
        // entered.
        const CComVariant trimmed(CComBSTR(TrimmedFolder(view(target.bstrVal))));
        if (const HRESULT hr = job.moveStep->SetOption(u"TargetPath", trimmed); FAILED(hr))
            return hr;
        if (const HRESULT hr = job.moveStep->SetOption(u"KeepCopy", CComVariant(keepCopy)); FAILED(hr))
            return hr;
    } else if (!job.flags.moveToFolder) {
        job.moveStep = std::make_unique<CQVRMoveToFolder>();
    }
    // The job gets its own step with copied options, so a later property change or dialog does not
    // reach a worker already running.
    if (job.flags.image && options_.ImageStep()) {
        job.imageStep = std::make_unique<CQVRImageStep>();
        if (const HRESULT hr = CopyOptions(*options_.ImageStep(), *job.imageStep, kImageOptions); FAILED(hr))
            return hr;
    }
    if (job.flags.launchPgm && options_.LaunchStep()) {
        job.launchStep = std::make_unique<CQVRLaunchPgm>();
        if (const HRESULT hr = CopyOptions(*options_.LaunchStep(), *job.launchStep, kLaunchOptions);
            FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Needs the image step to exist. StartExecution sees to that by calling it only with the image
// flag on and after PrepareJobSteps.
HRESULT CVarnoFlowLgcy::LoadJobMetadata(const std::string& jobFile) {
    CComVariant embed;
    const HRESULT read = options_.ImageStep()->GetOption(u"Metadata/EmbedMetadata", &embed);
    // With embedding off, or a name that is not a job file, this returns the successful read
    // result: nothing was to be loaded, and the caller keeps the job file name.
    if (FAILED(read) || embed.boolVal != VARIANT_TRUE || !IsJobFile(jobFile))
        return read;
    if (!PathTaken(jobFile))
        return E_FAIL;
    CComPtr<IJobMetadata> component;
    if (FAILED(CoCreateInstance(kMetadataComponent, nullptr, CLSCTX_INPROC_SERVER, kMetadataInterface,
                                reinterpret_cast<void**>(&component))) ||
        !component)
        return E_FAIL;
    CComPtr<IUnknown> metadata;
    HRESULT hr = component->Load(CComBSTR(std::string_view(jobFile)), &metadata);
    CComBSTR text;
    if (SUCCEEDED(hr))
        hr = component->Text(&text);
    // A component that was created but then fails leaves an event-log entry; one that could not be
    // created returned above without one.
    if (FAILED(hr)) {
        WriteFlowEvent(EVENTLOG_ERROR_TYPE, TLB_QVR_E_FLOW_FAIL_SAVE_PB);
        return hr;
    }
    // Both members are set only after both calls succeeded, so the object and its text come from
    // the same load.
    metadataObject_ = metadata;
    metadataText_ = std::move(text);
    return S_OK;
}

HRESULT CVarnoFlowLgcy::DisplayWindow(LONG window, BSTR category, VARIANT_BOOL modal) {
    // Only modal display is supported.
    if (!category || modal == VARIANT_FALSE)
        return Report(E_INVALIDARG);
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    const std::u16string_view name = view(category);
    // "Image" is ensured as "Image/". An empty name skips this, finds no dialog below and ends as
    // E_INVALIDARG.
    if (!name.empty())
        if (const HRESULT hr = QVR::CatchHResult(
                [&] { return options_.EnsureCategory(std::u16string(name) + u"/", false); });
            FAILED(hr))
            return Report(hr);
    const auto shown = ShowCategoryDialog(window, name);
    if (!shown)
        return E_INVALIDARG;
    if (FAILED(*shown))
        return Report(*shown);
    // Any result that is not a failure marks the flow as changed, S_FALSE included.
    dirty_ = true;
    return S_OK;
}

// The category must have been made before: the image, move and launch steps are used without a
// null test, relying on the EnsureCategory call in DisplayWindow. Names are compared with case.
std::optional<HRESULT> CVarnoFlowLgcy::ShowCategoryDialog(LONG window, std::u16string_view category) {
    if (category == u"Image")
        return options_.ImageStep()->ShowDialog(window);
    if (category == u"MoveToFolder")
        return options_.MoveStep()->ShowDialog(window);
    if (category == u"LaunchPgm") {
        // Set at each opening because the OCR flag may have changed since: 3 with it on, 1 with it
        // off.
        CComVariant fileType(options_.Flag(kOcr) ? 3 : 1, VT_INT);
        if (const HRESULT hr = options_.LaunchStep()->SetOption(u"FileType", fileType); FAILED(hr))
            return hr;
        return options_.LaunchStep()->ShowDialog(window);
    }
    if (category == u"OverrdScanfileName") {
        CComPtr<IConfigure> configure;
        // A missing namer and one without IConfigure give the same error.
        if (!options_.Namer() || FAILED(options_.Namer()->QueryInterface(&configure)))
            return TLB_QVR_E_RNFIL_COMP;
        if (const HRESULT hr = configure->put_DisplayMode(0); FAILED(hr))
            return hr;
        return options_.Namer()->ShowSettings(window);
    }
    // The OCR component's own dialog is not reached: its category object cannot be made here.
    return std::nullopt;
}

HRESULT CVarnoFlowLgcy::GetHTMLDisplay(LONG, BSTR, BSTR* html) {
    // Cleared although nothing is given, so that a caller who frees the string regardless frees
    // null.
    if (html)
        *html = nullptr;
    return E_NOTIMPL;
}

HRESULT CVarnoFlowLgcy::GetProperties(BSTR query, VARIANT* names, VARIANT* values) {
    if (!names || !values)
        return E_POINTER;
    VariantInit(names);
    VariantInit(values);
    if (!query)
        return E_INVALIDARG;
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    return QVR::CatchHResult([&] {
        // Matching runs first and collects table indexes, because the arrays need their size up
        // front; no match at all is E_INVALIDARG, not an empty result.
        const std::u16string selector = QueryOf(query);
        std::vector<std::size_t> selected;
        for (std::size_t i = 0; i < kOptionTable.size(); ++i)
            if (Selected(kOptionTable[i], selector))
                selected.push_back(i);
        if (selected.empty())
            return E_INVALIDARG;
        // Both arrays start at index 1: two selected options get the bounds 1 to 2, and n = 0 is
        // stored at 1.
        CComSafeArray<BSTR> keys(static_cast<ULONG>(selected.size()), 1);
        CComSafeArray<VARIANT> read(static_cast<ULONG>(selected.size()), 1);
        for (std::size_t n = 0; n < selected.size(); ++n) {
            const LONG at = static_cast<LONG>(n + 1);
            CComBSTR key(kOptionTable[selected[n]].key);
            // Detach hands the string to the array; without it, key's destructor would free a
            // string the array still holds.
            keys.GetAt(at) = key.Detach();
            if (!options_.ReadTableEntry(selected[n], &read.GetAt(at)))
                return E_FAIL;
        }
        // The caller's variants are filled only after every value was read, so a failure above
        // leaves them VT_EMPTY. Detach passes the ownership of the arrays to them.
        names->vt = VT_ARRAY | VT_BSTR;
        names->parray = keys.Detach();
        values->vt = VT_ARRAY | VT_VARIANT;
        values->parray = read.Detach();
        return S_OK;
    });
}

HRESULT CVarnoFlowLgcy::SetProperties(VARIANT names, VARIANT values) {
    if (names.vt != (VT_ARRAY | VT_BSTR) || values.vt != (VT_ARRAY | VT_VARIANT))
        return Report(E_INVALIDARG);
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    if (!names.parray || !values.parray)
        return Report(E_INVALIDARG);
    return QVR::CatchHResult([&] {
        const CComSafeArray<BSTR> keys(names.parray);
        const CComSafeArray<VARIANT> written(values.parray);
        // One index addresses both arrays, so equal lengths are not enough: 1 to 3 against 0 to 2
        // is refused.
        if (keys.GetLowerBound() != written.GetLowerBound() ||
            keys.GetUpperBound() != written.GetUpperBound())
            return E_INVALIDARG;
        // Pairs are written one by one. A failure ends the loop but leaves the earlier pairs
        // written and the flow marked as changed by put_Property.
        for (LONG i = keys.GetLowerBound(); i <= keys.GetUpperBound(); ++i) {
            BSTR key = keys.GetAt(i);
            // Skipped here because put_Property would refuse a reserved name and so end the whole
            // call.
            if (IsReserved(view(key)))
                continue;
            if (const HRESULT hr = put_Property(key, written.GetAt(i)); FAILED(hr))
                return Report(hr);
        }
        return S_OK;
    });
}

HRESULT CVarnoFlowLgcy::GetCaps(qvrFlowCaps* caps) {
    if (!caps)
        return E_POINTER;
    *caps = kCaps;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::get_Parent(IDispatch** parent) {
    if (parent)
        *parent = nullptr;
    return E_NOTIMPL;
}

HRESULT CVarnoFlowLgcy::GetOutputFilePath(BSTR* path) {
    if (!path)
        return E_POINTER;
    bool passed = false;
    const std::string latest = output_->Latest(CFlowOutput::kWaitBound, passed);
    // Running out of time is only logged; the answer is then built from the path known so far.
    if (!passed)
        FlowLog().Write("GetOutputFilePath: the worker of %s has not passed its output step", latest);
    std::string answer = latest;
    if (!PathTaken(latest)) {
        const std::string root = QVR::GetFtpRootFolder();
        if (root.empty())
            return S_FALSE;
        // With the root "/ftp" and nothing left at "/in/a.tif", the answer is "/ftp/a.tif".
        answer = root + "/" + fs::path(latest).filename().string();
    }
    *path = answer.empty() ? nullptr : tessaly::com::allocBstr(tessaly::com::toUtf16(answer));
    // A null string counts as a failed allocation only if there was text to allocate.
    return answer.empty() || *path ? S_OK : E_OUTOFMEMORY;
}

} // namespace draventh
