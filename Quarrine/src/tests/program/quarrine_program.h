// Quarrine and Casperon as real processes on the test's private session bus. Quarrine runs as a copy in a
// folder of its own, so that its settings file (Quarrine.config, with the FTP log in that folder) is the
// test's; the bus starts that copy. Casperon's FTP receive service gets the stand-in properties collection
// and the ProgIDs of the account and filter classes it names, and the stand-in copier collection.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuarrineInternal_proxy.h"
#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "com/remoting/activeobjects.h"
#include "framework/stored_text.h"
#include "os/data_protection.h"
#include "program_beside.h"
#include "server_process.h"
#include "serving.h"
#include "standin_service.h"
#include "test_files.h"

namespace quarrine::testing {

namespace fs = std::filesystem;
using casperon::testing::BusNamePid;
using casperon::testing::CallBus;
using casperon::testing::ProcessGone;

inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The account a copier logs in with: uploads and listings in the FTP root.
inline std::string ScannerAccount(const std::string& name, const std::string& password) {
    return "<user name=\"" + name + "\" password=\"" +
           QVR::EncodeStoredText(tessaly::os::protectSecret(password)) +
           "\" notifyafterchange=\"true\"><directorylist><directory name=\"" + QVR::GetFtpRootFolder() +
           "\" alias=\"/\" allowdownload=\"true\" allowupload=\"true\" allowcreatedir=\"false\" "
           "allowrename=\"false\" allowdelete=\"false\"/></directorylist></user>";
}

class QuarrineProgram : public casperon::testing::ServerProcess {
protected:
    void SetUp() override {
        ServerProcess::SetUp();
        tessaly::com::remoting::registerXBSDKInternalMarshalers();
        tessaly::com::remoting::registerQuarrineInternalMarshalers();
        ASSERT_NO_FATAL_FAILURE(casperon::testing::RegisterServiceParts(CASPERON_STANDIN_PROPERTIES));
        WriteProgramConfig("");
        const auto registered = RunQuarrine({"/RegServer"});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "LD_LIBRARY_PATH", Libraries().c_str());
        GVariant* updated =
            CallBus("UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
        GVariant* reloaded = CallBus("ReloadConfig", nullptr, nullptr);
        if (reloaded)
            g_variant_unref(reloaded);
    }
    void TearDown() override {
        service.Release();
        running_.clear();
        if (const pid_t pid = QuarrinePid(); pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));
        }
        ServerProcess::TearDown();
    }

    static std::string Libraries() { return tessaly::os::installationFolder().string(); }
    fs::path Copy() const { return program.folder() / "Quarrine"; }

    // Quarrine.config beside the copy: the FTP log in the copy's folder, and more elements.
    void WriteProgramConfig(const std::string& elements) {
        program.write("Quarrine.config", "<quarrine><FTPLogger enabled=\"true\"><LogFolderPath>" +
                                             program.folder().string() +
                                             "</LogFolderPath><LogFileName>FTPLogger.txt</LogFileName>"
                                             "<PrevLogFileName>FTPPrevLogger.txt</PrevLogFileName>"
                                             "<LoggerSize>50000000</LoggerSize></FTPLogger>" +
                                             elements + "</quarrine>");
    }
    tessaly::testing::ProcessResult RunQuarrine(const std::vector<std::string>& arguments) {
        return program.run(arguments, {"TESSALY_EVENTLOG=" + log.string()});
    }
    // A start of the copy that the test does not wait for.
    tessaly::testing::Subprocess& StartQuarrine(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"/usr/bin/env", "LD_LIBRARY_PATH=" + Libraries(),
                                      "TESSALY_EVENTLOG=" + log.string(), Copy().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        running_.push_back(std::make_unique<tessaly::testing::Subprocess>(argv));
        return *running_.back();
    }

    static pid_t QuarrinePid() { return BusNamePid(tessaly::com::busNameOfClass(CLSID_VarnoXBQuarrine)); }
    // The running server object, found as other programs find it.
    static CComPtr<IVarnoQuarrine> Running() {
        CComPtr<IUnknown> active;
        CComPtr<IVarnoQuarrine> server;
        if (SUCCEEDED(GetActiveObject(CLSID_VarnoXBQuarrine, nullptr, &active)))
            active->QueryInterface(IID_IVarnoQuarrine, reinterpret_cast<void**>(&server));
        return server;
    }
    // Serves this thread until a server object is active.
    static CComPtr<IVarnoQuarrine> WaitForRunning() {
        CComPtr<IVarnoQuarrine> server;
        Eventually([&] { return (server = Running()) != nullptr; });
        return server;
    }
    std::string QuarrineLog() const {
        std::ifstream in(program.folder() / "FTPLogger.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Logged(const std::string& line, std::chrono::seconds bound = std::chrono::seconds(20)) const {
        return Eventually([&] { return QuarrineLog().find(line) != std::string::npos; }, bound);
    }

    // The application object, its service "ftp" (its subtree built) and the document's edits.
    void Attach() {
        ASSERT_EQ(Activate(application), S_OK);
        CComPtr<IVarnoXBServices> services;
        ASSERT_EQ(application->get_Services(&services), S_OK);
        ASSERT_EQ(services->get_Item(CComVariant(u"ftp"), &service), S_OK);
    }
    void EditDocument(const std::string& from, const std::string& to) {
        const std::string xml = DocumentXml();
        ASSERT_NE(xml.find(from), std::string::npos) << from << "\n" << xml;
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(tessaly::com::toUtf16(Replace(xml, from, to))));
    }
    void SetServicePort(std::uint16_t port) {
        ASSERT_NO_FATAL_FAILURE(EditDocument("<value>4687</value><default>4687</default></property><property "
                                             "name=\"prevport\"",
                                             "<value>" + std::to_string(port) +
                                                 "</value><default>4687</default></property><property "
                                                 "name=\"prevport\""));
    }
    void AddAccount(const std::string& name, const std::string& password) {
        ASSERT_NO_FATAL_FAILURE(EditDocument("</users>", ScannerAccount(name, password) + "</users>"));
    }
    // The data file of the data root, with the service on the port, the account scanner/pw and the edits;
    // the application object is kept, so that Casperon keeps serving it.
    void MakeDataFile(std::uint16_t port,
                      const std::vector<std::pair<std::string, std::string>>& edits = {}) {
        ASSERT_NO_FATAL_FAILURE(Attach());
        ASSERT_NO_FATAL_FAILURE(SetServicePort(port));
        ASSERT_NO_FATAL_FAILURE(AddAccount("scanner", "pw"));
        for (const auto& [from, to] : edits)
            ASSERT_NO_FATAL_FAILURE(EditDocument(from, to));
        ASSERT_EQ(application->Save(CComVariant((folder / "XbTool.dat").u16string().c_str()), VARIANT_TRUE),
                  S_OK);
        service.Release();
    }

    // curl as a copier: a listing (LIST) of the FTP root, with more arguments.
    static tessaly::testing::ProcessResult Curl(std::uint16_t port, const std::string& account,
                                                const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", "-u", account};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back("ftp://127.0.0.1:" + std::to_string(port) + "/");
        return tessaly::testing::runProcess(argv, std::chrono::seconds(30));
    }

    QVR::testing::ProgramBeside program{"Quarrine"};
    CComPtr<IVarnoXBService> service;

private:
    std::vector<std::unique_ptr<tessaly::testing::Subprocess>> running_;
};

} // namespace quarrine::testing
