// Runs the program settings file's operations beside its own program file, where each test writes that
// file. Arguments are commands, each answered with one line:
//   select <langid>  selects the resources of that language; "1" when there are some
//   items            "<id> <verb> <file>|..." for every menu item in order ("-" for a missing exec)
//   text             the default item's caption and its language, "<lang> <text>"
//   exec <id>        "<handled> 0x<result>"
//   default          "0x<result>"
//   cert <name>      the certificate path, or "none"
//   deletelogs       deletes the FTP log files; "done"
//   scanlist         the file names the Scan Notifier lists, in its first order, "<name>|..."
#include <cstdio>
#include <cstdlib>
#include <string>

#include "application/log_files.h"
#include "framework/locale.h"
#include "ftp/ftp_logger.h"
#include "scan_notifier/scan_notifier_dlg.h"
#include "settings/menu_items.h"
#include "settings/program_config.h"
#include "xml/node_list.h"

namespace {

std::string Items() {
    std::string line;
    const tessaly::xml::NodeList items = quarrine::GetProgramConfig().selectNodes("menu/menuitem");
    for (std::size_t position = 0; position < items.size(); ++position) {
        const tessaly::xml::Node exec = items.at(position).selectSingleNode("exec");
        line += (line.empty() ? "" : "|") +
                std::to_string(quarrine::MenuItemId(items.at(position), position)) + " " +
                (exec ? exec.getAttribute("verb").value_or("") + " " + exec.getAttribute("file").value_or("")
                      : std::string("-"));
    }
    return line;
}

std::string ScanList() {
    tessaly::ftp::CFTPLogger log;
    const CComBSTR none(u"");
    quarrine::CQUARRINEScanDlg dialog(log, none);
    dialog.OnInitDialog();
    std::string line;
    for (const auto& row : dialog.Rows())
        line += (line.empty() ? "" : "|") + row.name;
    return line;
}

std::string DefaultCaption() {
    const tessaly::xml::Node text =
        quarrine::GetProgramConfig().selectSingleNode("menu/menuitem[@id='100']/text");
    return text ? text.getAttribute("lang").value_or("") + " " + text.text() : std::string("none");
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "select" && i + 1 < argc) {
            std::printf("%d\n",
                        QVR::ModuleLocale().SelectLanguage(static_cast<LANGID>(std::atoi(argv[++i]))));
        } else if (command == "items") {
            std::printf("%s\n", Items().c_str());
        } else if (command == "text") {
            std::printf("%s\n", DefaultCaption().c_str());
        } else if (command == "exec" && i + 1 < argc) {
            bool handled = false;
            const HRESULT hr = quarrine::ExecMenuItem(std::atoi(argv[++i]), handled);
            std::printf("%d 0x%08x\n", handled ? 1 : 0, static_cast<unsigned>(hr));
        } else if (command == "default") {
            std::printf("0x%08x\n", static_cast<unsigned>(quarrine::ExecDefaultMenuItem()));
        } else if (command == "cert" && i + 1 < argc) {
            std::printf("%s\n", quarrine::GetCertificatePath(argv[++i]).value_or("none").c_str());
        } else if (command == "scanlist") {
            std::printf("%s\n", ScanList().c_str());
        } else if (command == "deletelogs") {
            quarrine::DeleteLogFiles();
            std::printf("done\n");
        } else {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            return 2;
        }
    }
    return 0;
}
