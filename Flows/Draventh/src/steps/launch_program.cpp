/*
 * Runs the launch step for the worker and reports the outcome with the program and command text
 * read back from the step. The argument type is read first because it decides which path the run
 * gets. A start that fails is still reported and gives S_OK.
 */
#include "steps/launch_program.h"

#include "com/bstr.h"
#include "com/comvariant.h"
#include "log/flow_logger.h"
#include "steps/launch_pgm_dlg.h"

namespace draventh {
namespace {

HRESULT Text(CQVRLaunchPgm& step, std::u16string_view name, std::string& text) {
    CComVariant value;
    const HRESULT hr = step.GetOption(name, &value);
    if (SUCCEEDED(hr))
        text = tessaly::com::toUtf8(tessaly::com::view(value.bstrVal));
    return hr;
}

} // namespace

HRESULT LaunchProgram(const std::string& file, const std::string&, const std::string& secondFile,
                      CQVRLaunchPgm& step, const CReportTarget& target, short flag) {
    CQVRFlowLogger& log = FlowLog();
    log.Write("Launching the application for %s", file);
    CComVariant type;
    std::string program, arguments;
    HRESULT hr = step.GetOption(u"CmdArgType", &type);
    if (SUCCEEDED(hr)) {
        // With type 1 and flag -1, Run gets the second file for both of its arguments, while the
        // report and the log go on naming the first.
        const std::string& runOn = type.lVal == kArgumentsImage && flag == -1 ? secondFile : file;
        const HRESULT result = step.Run(runOn, secondFile);
        // These reads follow the run, so if one fails the program may already be running although
        // nothing is reported.
        if (SUCCEEDED(hr = Text(step, u"AppPath", program)) &&
            SUCCEEDED(hr = Text(step, u"CmdArg", arguments))) {
            ReportStepResult(result, FlowStep::LaunchPgm, program + " " + arguments, file, target);
            log.Write("Launch operation of %s Finished", file);
            return S_OK;
        }
    }
    log.Write("Launch operation of %s Failed (Inside Catch)", file);
    return hr;
}

} // namespace draventh
