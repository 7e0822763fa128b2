/*
 * Sets up the process-wide state that Pellwick's tests run against and turns validation records
 * back into strings they can compare. ProgIDs and class settings go through one private writer,
 * which creates a key below HKEY_CLASSES_ROOT and sets its default value. Reading goes the other
 * way, from a record's text through an XML parse to the HR values. The registry, the environment
 * and casperon.config outlast a single test, so a test that changes them has to put them back for
 * the next.
 */
#include "pellwick_fixture.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "os/folders.h"
#include "registry/registry.h"
#include "testsupport/process.h"
#include "validation/record_error_infos.h"
#include "xml/document.h"
#include "xml/node_list.h"

namespace pellwick::testing {

void RegisterLibraries() {
    for (const char* library : {PELLWICK_LIBRARY, ISMEREL_LIBRARY}) {
        const auto result = tessaly::testing::runProcess({PELLWICK_REGSVR, "/s", library});
        // A failed ASSERT_EQ returns from this function only: XBSDK.CprCgr is then not written,
        // and the caller goes on.
        ASSERT_EQ(result.exitCode, 0) << library << ": " << result.err;
    }
    RegisterCprCgr(true);
}

void RegisterCprCgr(bool registered) {
    if (registered)
        WriteClassesValue("XBSDK.CprCgr\\CLSID", "{144F3B7A-A5DA-4C99-96D6-700E4E888E61}");
    else
        RegDeleteTree(HKEY_CLASSES_ROOT, u"XBSDK.CprCgr");
}

void WriteCasperonConfig(const std::string& protocols) {
    // The temporary stream closes at the end of the statement, so the file is complete once the
    // function returns.
    std::ofstream(tessaly::os::installationFolder() / "casperon.config")
        << "<casperon><protocols>" << protocols << "</protocols></casperon>\n";
}

std::filesystem::path Scratch(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / name;
    std::filesystem::create_directories(dir);
    return dir;
}

void MapAgents(const std::vector<std::pair<std::string, int>>& agents) {
    std::string map;
    for (const auto& [address, port] : agents)
        map += address + ":161=127.0.0.1:" + std::to_string(port) + ";";
    setenv("TESSALY_TEST_SNMP_AGENTS", map.c_str(), 1);
}

std::string RecordXml(const ValidationRecord& record) {
    return QVR::RecordText(record).value_or("");
}

std::vector<std::string> EntryCodes(const ValidationRecord& record) {
    std::vector<std::string> codes;
    tessaly::xml::Document document;
    if (!document.loadXml(RecordXml(record)))
        return codes;
    document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
    for (const auto& entry : document.node().selectNodes("/ErrorInfos/ErrorInfo/HR"))
        codes.push_back(entry.text());
    return codes;
}

std::string Text(BSTR text) {
    return text ? tessaly::com::toUtf8(tessaly::com::view(text)) : "(null)";
}

namespace {

void WriteDefault(const std::string& key, DWORD type, const BYTE* data, DWORD size) {
    HKEY opened = nullptr;
    const std::u16string path = tessaly::com::toUtf16(key);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened,
                             nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(opened, nullptr, 0, type, data, size);
    RegCloseKey(opened);
}

} // namespace

void WriteClassesValue(const std::string& key, const std::string& text) {
    const std::u16string value = tessaly::com::toUtf16(text);
    // The size is in bytes and counts the closing zero: a text of three characters is stored as (3
    // + 1) * 2 = 8 bytes.
    WriteDefault(key, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

void WriteClassesNumber(const std::string& key, DWORD number) {
    WriteDefault(key, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

} // namespace pellwick::testing
