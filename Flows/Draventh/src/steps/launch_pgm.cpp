/*
 * Stores the launch options and turns them into a detached process. Run chooses the placeholder
 * values by argument type, splits the command text into words, fills each word and starts the
 * program with the result. An OsError thrown by the start comes back as its HRESULT.
 */
#include "steps/launch_pgm.h"

#include "com/bstr.h"
#include "os/error.h"
#include "os/process.h"
#include "steps/command_words.h"
#include "steps/step_values.h"

namespace draventh {

HRESULT CQVRLaunchPgm::ShowDialog(LONG) {
    return E_NOTIMPL;
}

HRESULT CQVRLaunchPgm::SetOption(std::u16string_view name, const VARIANT& value) {
    if (name == u"FileType") {
        if (value.vt == VT_INT)
            options_.fileType = value.intVal;
        return S_OK;
    }
    if (name == u"AppPath" && value.vt == VT_BSTR) {
        options_.applicationPath = tessaly::com::view(value.bstrVal);
        return S_OK;
    }
    if (name == u"CmdArg" && value.vt == VT_BSTR) {
        options_.commandLine.commandText = tessaly::com::view(value.bstrVal);
        return S_OK;
    }
    if (name == u"CmdArgType" && value.vt == VT_I4) {
        options_.argumentType = value.lVal;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CQVRLaunchPgm::GetOption(std::u16string_view name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    if (name == u"AppPath")
        return TextValue(options_.applicationPath, value);
    if (name == u"CmdArg")
        return TextValue(options_.CommandText(), value);
    if (name == u"CmdArgType")
        return NumberValue(options_.ArgumentType(), VT_I4, value);
    return E_INVALIDARG;
}

HRESULT CQVRLaunchPgm::Run(const std::string& file, const std::string& secondFile) {
    if (file.empty() && !secondFile.empty())
        return E_INVALIDARG;
    const std::string program = tessaly::com::toUtf8(options_.applicationPath);
    if (program.empty())
        return S_OK;
    std::vector<Placeholder> placeholders;
    // Reading the type through ArgumentType also stores 1 for an unset type, so the image case
    // covers it.
    switch (options_.ArgumentType()) {
    case kArgumentsImage:
        placeholders = {{"<image>", file}};
        break;
    case kArgumentsText:
        placeholders = {{"<text>", file}};
        break;
    // With the file "/out/a.txt" and the second file "/out/a.tif", <image> stands for the .tif and
    // <text> for the .txt. When both paths are equal, no <text> entry is added.
    case kArgumentsCustom:
        placeholders = {{"<image>", secondFile}};
        if (secondFile != file)
            placeholders.emplace_back("<text>", file);
        break;
    default:
        break;
    }
    std::vector<std::string> argv{program};
    // The split comes before the filling, so a path with blanks such as "/out/my scan.tif" stays
    // within one argument. Filling first would break it into two words.
    for (const std::string& word : SplitCommandWords(tessaly::com::toUtf8(options_.CommandText())))
        argv.push_back(FillPlaceholders(word, placeholders));
    try {
        tessaly::os::startDetached(argv);
    } catch (const tessaly::os::OsError& e) {
        return e.hresult();
    }
    return S_OK;
}

} // namespace draventh
