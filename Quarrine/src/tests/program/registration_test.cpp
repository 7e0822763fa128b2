// /RegServer and /UnregServer of the program, and the FTPS files that its settings file names.
#include <fstream>

#include "framework/registry_string.h"
#include "quarrine_program.h"
#include "registry_values.h"
#include "settings/desktop_program.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::FreePort;

// The two class keys are relative to HKEY_CLASSES_ROOT, the event source to HKEY_LOCAL_MACHINE.
constexpr char kClassKey[] = "CLSID\\{AAAC5B11-EBFD-4F55-8A90-8E7C68B361A6}";
constexpr char kAppIdKey[] = "AppID\\{B9F4A6D3-6142-4DC1-A563-08BF64D5F714}";
constexpr char kEventSource[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\XBSDK.VarnoXBQuarrine.1";

// An empty name reads the key's default value. The optional keeps a missing value apart from an
// empty one.
std::optional<std::string> Value(HKEY root, const std::string& key, const std::string& name = "") {
    return QVR::ReadRegistryString(root, key, name);
}

// For keys whose presence is what counts, such as Programmable, whatever values they hold.
bool KeyExists(HKEY root, const char* key) {
    HKEY opened = nullptr;
    if (RegOpenKey(root, CComBSTR(std::string_view(key)), &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// The fixture's SetUp has already run /RegServer with success, so each test here starts with the
// program registered.
class Registration : public testing::QuarrineProgram {
protected:
    // The session bus looks for service files in this folder of the user's data home, and the file
    // carries the bus name of the class. XDG_DATA_HOME has to be set, since a path cannot be built
    // from a null pointer.
    fs::path ServiceFile() const {
        return fs::path(std::getenv("XDG_DATA_HOME")) / "dbus-1" / "services" /
               (tessaly::com::busNameOfClass(CLSID_VarnoXBQuarrine) + ".service");
    }
    void Unregister() {
        const auto ran = RunQuarrine({"/UnregServer"});
        EXPECT_EQ(ran.exitCode, 0) << ran.err;
    }
};

TEST_F(Registration, RegServerWritesTheKeysTheServiceFileAndTheEventSource) {
    // The path is that of the test's copy, so an activation starts the copy with its own settings
    // file.
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\LocalServer32"), Copy().string());
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\ProgID"), "XBSDK.VarnoXBQuarrine.1");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, (std::string(kClassKey) + "\\Programmable").c_str()));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kClassKey, "AppID"), "{B9F4A6D3-6142-4DC1-A563-08BF64D5F714}");
    // The ProgID without a version leads to the versioned one through CurVer.
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBQuarrine\\CurVer"), "XBSDK.VarnoXBQuarrine.1");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kAppIdKey), "Quarrine");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kAppIdKey, "RunAs"), "Interactive User");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "AppID\\Quarrine.EXE", "AppID"),
              "{B9F4A6D3-6142-4DC1-A563-08BF64D5F714}");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kEventSource));
    std::ifstream file(ServiceFile());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The quotes keep a path with spaces in one piece. /Embedding is the argument by which COM
    // tells a server that it is started for a client.
    EXPECT_NE(text.find("Exec='" + Copy().string() + "' /Embedding"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(QVR::GetFtpRootFolder()));
}

TEST_F(Registration, UnregServerRemovesThemWithTheLogFilesAndAnEmptyFtpRoot) {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the program runs. Their names and folder are those that the fixture writes
    // into Quarrine.config.
    for (const char* name : {"FTPLogger.txt", "FTPPrevLogger.txt"})
        std::ofstream(program.folder() / name) << "old lines\n";
    Unregister();
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBQuarrine"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventSource));
    EXPECT_FALSE(fs::exists(ServiceFile()));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kAppIdKey), "Quarrine") << "the application identity stays";
    // Of the application identity the name stays while RunAs goes, so the AppID key itself
    // outlives the class.
    EXPECT_FALSE(Value(HKEY_CLASSES_ROOT, kAppIdKey, "RunAs").has_value());
    EXPECT_FALSE(fs::exists(program.folder() / "FTPLogger.txt"));
    EXPECT_FALSE(fs::exists(program.folder() / "FTPPrevLogger.txt"));
    EXPECT_FALSE(fs::exists(QVR::GetFtpRootFolder())) << "the empty FTP root goes";

    // Registering again brings back the FTP root that the first removal deleted; without it the
    // file below could not be created.
    ASSERT_EQ(RunQuarrine({"/RegServer"}).exitCode, 0);
    std::ofstream(fs::path(QVR::GetFtpRootFolder()) / "scan.pdf") << "kept";
    Unregister();
    EXPECT_TRUE(fs::exists(fs::path(QVR::GetFtpRootFolder()) / "scan.pdf")) << "a full FTP root stays";
}

TEST_F(Registration, TheCertificateFilesOfTheSettingsFileReachTheServer) {
    const fs::path cert = program.folder() / "cert.pem";
    const fs::path key = program.folder() / "key.pem";
    // A self-signed certificate for two days. With -nodes the key is written without a passphrase.
    const auto made = tessaly::testing::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048",
                                                    "-nodes", "-keyout", key.string(), "-out", cert.string(),
                                                    "-days", "2", "-subj", "/CN=127.0.0.1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    casperon::testing::SetRegistryString(HKEY_LOCAL_MACHINE, kQvrSettingsKey, "TolvanePath",
                                         (program.folder() / "Tolvane").string());
    // Replaces the settings that SetUp wrote, so it has to come before the start. The files are
    // named without a folder and lie beside Quarrine.config.
    WriteProgramConfig("<certificates><certificate>cert.pem</certificate><privatekey>key.pem</privatekey>"
                       "</certificates>");
    const std::uint16_t port = FreePort();
    // The port and the account scanner/pw have to be in the saved data file before the program
    // starts from it.
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port));
    StartQuarrine({});
    // The port opens some time after the start, so a plain listing is repeated until it succeeds.
    // It also shows that unencrypted clients are still served with a certificate set.
    ASSERT_TRUE(Eventually([&] { return Curl(port, "scanner:pw").exitCode == 0; })) << QuarrineLog();
    // With --ssl-reqd curl fails where TLS is not offered instead of going on in plain text; -k
    // accepts the self-signed certificate.
    const auto secured = Curl(port, "scanner:pw", {"--ssl-reqd", "-k"});
    EXPECT_EQ(secured.exitCode, 0) << secured.err;
    // A second client, which reports the protocol agreed. Its login switches to TLS before it
    // sends the password, and prot_p encrypts the data connection, so the listing is covered too.
    // check_hostname has to be off before verify_mode is set to CERT_NONE, or Python raises an
    // error.
    const auto ftplib = tessaly::testing::runProcess({TESSALY_PYTHON, "-c",
                                                      "import ftplib, ssl, sys\n"
                                                      "ctx = ssl.create_default_context()\n"
                                                      "ctx.check_hostname = False\n"
                                                      "ctx.verify_mode = ssl.CERT_NONE\n"
                                                      "ftp = ftplib.FTP_TLS(context=ctx, timeout=20)\n"
                                                      "ftp.connect('127.0.0.1', int(sys.argv[1]))\n"
                                                      "ftp.login('scanner', 'pw')\n"
                                                      "ftp.prot_p()\n"
                                                      "ftp.retrlines('LIST', lambda line: None)\n"
                                                      "print(ftp.sock.version())\n"
                                                      "ftp.quit()\n",
                                                      std::to_string(port)});
    EXPECT_EQ(ftplib.exitCode, 0) << ftplib.err;
    // The dot matters: TLSv1.2 and TLSv1.3 match, while TLS 1.0, which Python reports as TLSv1,
    // does not.
    EXPECT_NE(ftplib.out.find("TLSv1."), std::string::npos) << ftplib.out;
}

} // namespace
} // namespace quarrine
