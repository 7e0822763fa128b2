/*
 * Finds the configuration file that belongs to the running program and reads the log settings from
 * its XML. ReadFtpLogSettings loads the document through LoadRoot and picks out single values with
 * SelectText. Logging stays off unless the whole set of expected nodes is present.
 */
#include "ftp/ftp_log_config.h"

#include <charconv>
#include <optional>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "xml/dom.h"

namespace tessaly::ftp {
namespace {

// The text of the node that a fixed expression selects below the node; nullopt when none or on a failure.
std::optional<std::string> SelectText(IXMLDOMNode* node, const char16_t* expression) {
    CComPtr<IXMLDOMNode> found;
    // A search without a match can still return a success code, so the pointer is tested too.
    if (FAILED(node->selectSingleNode(CComBSTR(expression), &found)) || !found)
        return std::nullopt;
    CComBSTR text;
    if (FAILED(found->get_text(&text)))
        return std::nullopt;
    // A node without text gives an empty string, which ReadFtpLogSettings treats differently from
    // a missing node.
    return text ? text.utf8() : std::string();
}

CComPtr<IXMLDOMNode> LoadRoot(const std::filesystem::path& file) {
    CComPtr<IXMLDOMDocument> document;
    if (FAILED(xml::createDomDocument(CLSID_DOMDocument, __uuidof(IXMLDOMDocument),
                                      reinterpret_cast<void**>(&document))))
        return {};
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const CComVariant source(CComBSTR(std::string_view(file.string())));
    CComPtr<IXMLDOMElement> root;
    // A document that does not parse can come back with a success code, so the loaded flag has to
    // be checked as well.
    if (FAILED(document->load(source, &loaded)) || loaded != VARIANT_TRUE ||
        FAILED(document->get_documentElement(&root)) || !root)
        return {};
    return CComQIPtr<IXMLDOMNode>(root.p);
}

} // namespace

std::filesystem::path ProgramConfigPath() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    // stem() drops the last extension: /opt/app/server.bin leads to /opt/app/server.config.
    return program.parent_path() / (program.stem().string() + ".config");
}

void ReadFtpLogSettings(const std::filesystem::path& programConfig, ServerSettings& settings) {
    settings.logEnabled = false;
    const CComPtr<IXMLDOMNode> root = LoadRoot(programConfig);
    if (!root)
        return;
    const auto enabled = SelectText(root, u"FTPLogger/@enabled");
    const auto folder = SelectText(root, u"FTPLogger/LogFolderPath");
    const auto name = SelectText(root, u"FTPLogger/LogFileName");
    const auto previous = SelectText(root, u"FTPLogger/PrevLogFileName");
    const auto size = SelectText(root, u"FTPLogger/LoggerSize");
    // A missing node turns logging off, while an empty one passes. The comparison is exact, so
    // "False" or "0" leaves logging on.
    if (!enabled || *enabled == "false" || !folder || !name || !previous || !size)
        return;
    settings.logEnabled = true;
    settings.logFolder = *folder;
    // An empty name keeps the one already in settings.
    if (!name->empty())
        settings.logFileName = *name;
    if (!previous->empty())
        settings.prevLogFileName = *previous;
    long long n = 0;
    const auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), n);
    // Digits are read up to the first other character, so "700000 bytes" gives 700000. Text that
    // does not start with a number, a value that overflows or one below 600000 leaves logMaxSize
    // as it was.
    if (ec == std::errc() && end != size->data() && n >= 600000)
        settings.logMaxSize = n;
}

} // namespace tessaly::ftp
