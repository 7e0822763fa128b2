/*
 * Chooses the kind of hand-off for a finished session and runs its files through the flow that the
 * subclass finds. Execute calls ProcessFiles, which calls the virtual GetFlow once, puts the job
 * file first and then gives the files to the flow one by one. A look-up that fails stops the run
 * and is fired as an error by Execute, whereas a file that fails is reported on the spot and the
 * loop goes on. The remaining methods are the shared steps of the look-ups, which signal failure
 * by throwing ComError.
 */
#include "handoff/scan_hand_off.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

#include "application/quarrine_app.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "errors/messages.h"
#include "handoff/command_flow.h"
#include "handoff/command_lgcy.h"

namespace quarrine {

namespace {

using tessaly::com::ComError;
using tessaly::ftp::CFTPLogger;

// The job file's extension, "XML" in any case: the text after the last "." of the path, or the whole path
// when it has none.
bool IsJobFile(const std::string& path) {
    // "/in/scan.Xml" gives "XML" and counts; "/in/scan.xml.pdf" gives "PDF" and does not. The
    // lambda takes an unsigned char because toupper is undefined for negative values other than
    // EOF.
    const auto dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension == "XML";
}

// The report of a file the flow refused: the file, the code and the code's text when it has one.
std::string ExecuteFailure(const std::string& file, HRESULT hr) {
    // Two hexadecimal digits for each byte of a ULONG are enough, since LogCode passes no wider
    // value. to_chars writes no terminating zero, so the string is built from the range it
    // returns.
    char digits[2 * sizeof(ULONG)];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), LogCode(hr), 16);
    std::string text = "IVarnoXBFlow::Execute() on file " + file + " returned 0x" +
                       std::string(std::begin(digits), written.ptr);
    if (const auto message = QVR::GetHResultMessage(hr, {}); message && !message->empty())
        text += ": " + *message;
    return text;
}

} // namespace

unsigned long LogCode(HRESULT hr) {
    // The step through ULONG prevents sign extension where unsigned long has 64 bits: E_FAIL
    // prints as 80004005 and not as ffffffff80004005.
    return static_cast<unsigned long>(static_cast<ULONG>(hr));
}

std::vector<std::string> FilesToHandOver(const tessaly::ftp::SessionEnd& end) {
    std::vector<std::string> files;
    if (!end.command)
        return files;
    // The command object's list sets the order; the uploads only decide which entries stay.
    for (const std::string& file : end.command->Files())
        if (std::find(end.uploads.begin(), end.uploads.end(), file) != end.uploads.end())
            files.push_back(file);
    return files;
}

std::unique_ptr<CScanHandOff> CScanHandOff::Create(CQuarrineApp& app, tessaly::ftp::SessionEnd end) {
    if (!end.command)
        return nullptr;
    // The list has to be built before the command object is moved out of the session, because
    // FilesToHandOver reads it there.
    std::vector<std::string> files = FilesToHandOver(end);
    if (end.command->GetKind() == tessaly::ftp::CCommandObj::Kind::Flow)
        return std::unique_ptr<CScanHandOff>(new CCommandFlow(app, std::move(end.command), std::move(files)));
    return std::unique_ptr<CScanHandOff>(new CCommandLgcy(app, std::move(end.command), std::move(files)));
}

CScanHandOff::CScanHandOff(CQuarrineApp& app, std::unique_ptr<tessaly::ftp::CCommandObj> command,
                           std::vector<std::string> files)
    : app_(app), command_(std::move(command)), files_(std::move(files)) {}

CScanHandOff::~CScanHandOff() = default;

HRESULT CScanHandOff::Execute() {
    CFTPLogger& log = app_.Logger();
    log.Log("CCommandObj::Execute() - start");
    const HRESULT hr = ProcessFiles();
    // S_FALSE is a success code, so a run without files or with a refused file also ends as S_OK.
    // Only a failed look-up gets past this point.
    if (hr >= 0) {
        log.Log("CCommandObj::Execute() - End (success)");
        return S_OK;
    }
    // After a failed look-up flowId_ is normally still empty, as the look-ups set it just before
    // they succeed.
    const std::string text = QVR::GetHResultMessage(hr, QVR::FormatArgs(flowId_)).value_or("");
    log.Log("CCommandObj::Execute() - Inside catch (error 0x%lx, %s)", LogCode(hr), CFTPLogger::Escape(text));
    FireError(text, hr);
    return hr;
}

HRESULT CScanHandOff::ProcessFiles() {
    CFTPLogger& log = app_.Logger();
    log.Log("CCommandObj::ProcessFiles() - start");
    log.Log("CCommandObj::ProcessFiles() File Count to Process is %d", static_cast<int>(files_.size()));
    // Without files the flow is not looked up at all, so a missing flow raises no error for such a
    // session.
    if (files_.empty())
        return S_FALSE;
    CComPtr<IVarnoCasperon> application;
    try {
        application = app_.GetCasperon();
    } catch (const ComError&) {
        // the look-up fails by itself
    }
    // This object serves only the log line. A null one does not stop the run here, because GetFlow
    // asks for the application again and reports the failure through its own result.
    if (!application)
        log.Log("CCommandObj::ProcessFiles() - Invalid Casperon Object");
    application.Release();

    CComPtr<IVarnoXBFlow> flow;
    if (const HRESULT hr = GetFlow(&flow); FAILED(hr)) {
        log.Log("CCommandObj::ProcessFiles() - Inside catch (error 0x%lx)", LogCode(hr));
        return hr;
    }
    // Without an XML file the path is empty, and every Execute below gets an empty job file. The
    // job file is itself in the list and goes to the flow too.
    const std::string job = SetJobFileFirst();
    const CComBSTR jobFile{std::string_view(job)};
    const VARIANT_BOOL keep = app_.Server().GetKeepOriginal() ? VARIANT_TRUE : VARIANT_FALSE;
    CSystemTray& tray = app_.Tray();
    HRESULT result = S_OK;
    for (const std::string& file : files_) {
        // Windows never cross processes: the flow gets no window.
        const HRESULT hr = flow->Execute(CComBSTR(std::string_view(file)), jobFile, 0, 0, keep, nullptr);
        // Any answer but S_OK makes the result S_FALSE, other success codes included, and later
        // files do not reset it. Only real failures are reported to the clients below.
        if (hr != S_OK)
            result = S_FALSE;
        // Cleared for each file, so that one without an output path does not appear with the path
        // of the file before it.
        tray.g_bstrOutputFilePath = CComBSTR(u"");
        CComBSTR output;
        flow->GetOutputFilePath(&output);
        if (output)
            tray.g_bstrOutputFilePath = output;
        tray.ScanNotifier().AppendScanFileDetails();
        if (tray.ScanNotifier().IsWindowOpen())
            tray.ScanNotifier().RefreshList();
        log.Log("IVarnoXBFlow::Execute() on file %s returned 0x%lx", CFTPLogger::Escape(file), LogCode(hr));
        if (FAILED(hr))
            ReportToClients(ExecuteFailure(file, hr), hr);
    }
    log.Log("CCommandObj::ProcessFiles() - End (success 0x%lx)", LogCode(result));
    return result;
}

std::string CScanHandOff::SetJobFileFirst() {
    const std::size_t count = files_.size();
    std::string jobFile;
    for (std::size_t index = 0; index < count; ++index) {
        // A copy, because erase destroys the element before insert puts the file back. With a.xml,
        // b.pdf, c.xml the walk ends as c.xml, a.xml, b.pdf and returns c.xml: each job file found
        // goes in front of the earlier ones.
        const std::string file = files_[index];
        if (!IsJobFile(file))
            continue;
        // The files before this one move up by one: the walk by index meets each file once.
        files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
        files_.insert(files_.begin(), file);
        jobFile = file;
    }
    return jobFile;
}

void CScanHandOff::FireError(const std::string& text, HRESULT code) {
    ReportToClients(text, code);
    app_.Logger().Log("CCommandObj::FireError() - (The Error is %s, 0x%lx)", CFTPLogger::Escape(text),
                      LogCode(code));
}

void CScanHandOff::ReportToClients(const std::string& text, HRESULT code) {
    app_.Server().ForEachSink([&](tessaly::ftp::IFTPServerEventSink& sink) { sink.OnFTPError(text, code); });
}

void CScanHandOff::LogLookUpStart(const char* method) {
    CFTPLogger& log = app_.Logger();
    log.Log("%s - Start", method);
    log.Log("%s ProcessingInstruction - %s, SourceIP - %s, Command - %d", method,
            CFTPLogger::Escape(command_->GetInstruction()), CFTPLogger::Escape(command_->GetSourceAddress()),
            command_->GetCommand());
}

CComPtr<IVarnoCasperon> CScanHandOff::Casperon() {
    CComPtr<IVarnoCasperon> application = app_.GetCasperon();
    if (!application)
        throw ComError(E_FAIL);
    return application;
}

void CScanHandOff::CreateCollection(IVarnoCasperon* application, const char16_t* progId, const char16_t* name,
                                    REFIID iid, void** collection, const CollectionLines& lines) {
    CFTPLogger& log = app_.Logger();
    CComPtr<IDispatch> created;
    const HRESULT hr =
        application->CreateInstance(CComVariant(progId), CComVariant(name), CComVariant(), &created);
    if (FAILED(hr) || !created) {
        // This line is itself the format string, so it must hold exactly one "%lx". It is also
        // written when creation succeeded with a null object, and then shows the code 0 before
        // E_POINTER is thrown.
        if (lines.failed)
            log.Log(lines.failed, LogCode(hr));
        if (FAILED(hr))
            throw ComError(hr);
        if (lines.nullObject)
            log.Log("%s", lines.nullObject);
        throw ComError(E_POINTER);
    }
    // The reference goes straight into the caller's smart pointer, which has to be empty on entry.
    if (const HRESULT queried = created->QueryInterface(iid, collection); FAILED(queried) || !*collection) {
        if (lines.noInterface)
            log.Log("%s", lines.noInterface);
        throw ComError(FAILED(queried) ? queried : E_POINTER);
    }
}

void CScanHandOff::Require(const void* pointer, const char* logLine) {
    if (pointer)
        return;
    app_.Logger().Log("%s", logLine);
    throw ComError(E_POINTER);
}

} // namespace quarrine
