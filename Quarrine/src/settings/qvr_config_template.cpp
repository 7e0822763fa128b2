/*
 * Builds the settings text from top to bottom by appending fixed XML and generated elements to one
 * string. Setting fetches each single value from QVR::GetQvrConfigDefault, so those defaults are
 * not repeated here, while the collections and file extensions are written out in place. The order
 * of the appends is the order of the elements in the document.
 */
#include "settings/qvr_config_template.h"

#include <string_view>

#include "framework/qvr_config.h"

namespace quarrine {
namespace {

std::string Setting(std::string_view name) {
    // A string of its own, because the name is joined into both the opening and the closing tag.
    // The default goes between them as it is, without XML escaping.
    const std::string element(name);
    return "  <" + element + ">" + QVR::GetQvrConfigDefault(name) + "</" + element + ">\n";
}

} // namespace

std::string QvrConfigTemplate() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvr>\n"
                       "  <!-- The name of a new profile: prefix, initial, suffix and user -->\n";
    for (const char* name : {"Prefix", "Initial", "Suffix", "UserID"})
        text += Setting(name);
    text += "  <!-- The progress dialog, and what the FTP service does with received files -->\n";
    for (const char* name : {"CloseOnNoErrors", "backwardCompatible", "keepOriginal"})
        text += Setting(name);
    // The scanner collections carry the same names as the fallbacks in qvr_config_document.cpp, so
    // the template and a file without these elements give the same answer.
    text +=
        "  <!-- The collections of the application document -->\n"
        "  <collections>\n"
        "    <collection id=\"MyProfiles\" name=\"xbtools_myProfiles\" "
        "type=\"XBSDK.VarnoXBLocalProfiles\"/>\n"
        "    <collection id=\"MyScanners\" name=\"xbtools_myCopiers\" type=\"XBSDK.VarnoXBCopiers\"/>\n"
        "    <collection id=\"AvailableScanners\" name=\"xbtools_Copiers\" type=\"XBSDK.VarnoXBCopiers\"/>\n"
        "  </collections>\n"
        "  <!-- The application data file, and whether the setup wizard runs -->\n";
    for (const char* name : {"casperonData", "RunWizard"})
        text += Setting(name);
    text += "  <!-- The types of file the FTP service accepts -->\n"
            "  <typefiltering>\n"
            "    <allowedextlist>\n";
    for (const char* extension :
         {"TIFF", "TIF", "PDF", "XML", "JPG", "JPEG", "XPS", "XLSX", "PPTX", "DOCX", "RTF", "VCF", "CSV"})
        text += "      <fileext>" + std::string(extension) + "</fileext>\n";
    text += "    </allowedextlist>\n"
            "  </typefiltering>\n"
            "  <!-- The addresses the FTP service accepts, when filtering by address is on -->\n" +
            Setting("useipfiltering") +
            "  <ipfiltering>\n"
            "    <allowediplist>\n"
            "      <ip></ip>\n"
            "    </allowediplist>\n"
            "  </ipfiltering>\n"
            "</qvr>\n";
    return text;
}

} // namespace quarrine
