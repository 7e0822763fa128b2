// Real FTP clients upload a scan job into a processing instruction, list and quit.
#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "testsupport/process.h"

using namespace ftptest;
using tessaly::ftp::SessionEnd;
using tessaly::ftp::SessionEndCause;

namespace {

// Driven by argv: port, then "plain" or "tls", then the files to store. An error reply from the
// server makes ftplib raise, so Python exits non-zero and the test sees it. prot_p() comes after
// login and moves the data connections to TLS too; without it only the control connection would be
// encrypted. LIST goes to stdout because the test looks for the file names there.
constexpr const char* kFtplibScript = R"(
import ftplib, os, ssl, sys
port, mode, files = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
if mode == 'tls':
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ftp = ftplib.FTP_TLS(context=ctx, timeout=30)
else:
    ftp = ftplib.FTP(timeout=30)
ftp.connect('127.0.0.1', port)
ftp.login('Scanner', 'secret')
if mode == 'tls':
    ftp.prot_p()
print(ftp.cwd('uri:scan/qvr@@f=7@h=PC01'))
for path in files:
    with open(path, 'rb') as f:
        ftp.storbinary('STOR ' + os.path.basename(path), f)
ftp.retrlines('LIST', print)
print(ftp.quit())
)";

// name becomes the suffix of the test's name, so it has to be unique and made of letters, digits
// and underscores. command returns a whole argv; only the two ftplib cases use the script path.
struct ClientCase {
    const char* name;
    std::function<std::vector<std::string>(int port, const std::string& script,
                                           const std::vector<std::string>&)>
        command;
};

// curl decodes %40 to "@" before it sends the path. The trailing slash makes the URL a directory:
// an upload then takes the name of the local file, and a request without an upload is a listing.
std::string CurlUrl(int port) {
    return "ftp://127.0.0.1:" + std::to_string(port) + "/uri:scan/qvr%40%40f=7%40h=PC01/";
}

std::vector<std::string> Curl(int port, const std::vector<std::string>& files,
                              std::vector<std::string> extra) {
    // curl uploads each member of a {a,b} list given to -T. Two files give "{/tmp/a,/tmp/b}", so a
    // comma or brace in a path would split it wrongly.
    std::string glob = "{";
    for (size_t i = 0; i < files.size(); ++i)
        glob += (i ? "," : "") + files[i];
    glob += "}";
    std::vector<std::string> argv{"curl", "-sS", "--ftp-method", "singlecwd", "-u", "scanner:secret"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // --next starts a second request with fresh options, so the CWD method, the login and the
    // extra options have to be given again. Left out, the listing would run without the user or
    // without TLS. singlecwd sends the path in one CWD; otherwise curl would split the instruction
    // at its slash.
    argv.insert(argv.end(),
                {"-T", glob, CurlUrl(port), "--next", "--ftp-method", "singlecwd", "-u", "scanner:secret"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(CurlUrl(port));
    return argv;
}

// curl 7.88 sends the data of an active-mode FTPS upload in clear (against any server), so TLS runs passive.
const ClientCase kClients[] = {
    {"ftplib",
     [](int port, const std::string& script, const std::vector<std::string>& files) {
         std::vector<std::string> argv{TESSALY_PYTHON, script, std::to_string(port), "plain"};
         argv.insert(argv.end(), files.begin(), files.end());
         return argv;
     }},
    {"ftplib_tls_prot_p",
     [](int port, const std::string& script, const std::vector<std::string>& files) {
         std::vector<std::string> argv{TESSALY_PYTHON, script, std::to_string(port), "tls"};
         argv.insert(argv.end(), files.begin(), files.end());
         return argv;
     }},
    {"curl_passive",
     [](int port, const std::string&, const std::vector<std::string>& f) {
         return Curl(port, f, {});
     }},
    {"curl_active",
     [](int port, const std::string&, const std::vector<std::string>& f) {
         // -P selects active mode: curl listens on this address and the server connects to it.
         return Curl(port, f, {"-P", "127.0.0.1"});
     }},
    {"curl_ssl_reqd",
     [](int port, const std::string&, const std::vector<std::string>& f) {
         // --ssl-reqd makes curl fail rather than go on in clear, and -k accepts a certificate
         // that no known authority signed.
         return Curl(port, f, {"--ssl-reqd", "-k"});
     }},
    {"lftp",
     [](int port, const std::string&, const std::vector<std::string>& f) {
         // fail-exit turns a failed command into a failed run. The limits on retries and waiting
         // keep lftp from trying until the test's own 120 seconds are over. File paths are put in
         // unquoted, so they must hold no space or semicolon.
         std::string script = "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 20; "
                              "set cmd:fail-exit yes; open -u scanner,secret -p " +
                              std::to_string(port) + " 127.0.0.1; cd 'uri:scan%2Fqvr@@f=7@h=PC01'; ";
         for (const auto& file : f)
             script += "put " + file + "; ";
         script += "ls; bye";
         return std::vector<std::string>{"lftp", "-c", script};
     }},
};

class ClientTest : public EngineTest, public ::testing::WithParamInterface<ClientCase> {};

// The fixed seed gives the same bytes on each run. Each draw is cut to its low byte, so line ends
// and zero bytes can occur, and a transfer that translated text would alter the file.
std::string Random(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

} // namespace

TEST_P(ClientTest, UploadsAScanJobListsAndQuits) {
    const std::string local = TempFolder("client");
    const std::string script = local + "/client.py";
    WriteFile(script, kFtplibScript);
    // The sizes run from one byte to 300000, which takes more than one network segment.
    const std::vector<std::pair<std::string, std::string>> job = {
        {"scan0001.tif", Random(300000, 1)},
        {"scan0002.tif", Random(4096, 2)},
        {"scan0003.pdf", Random(1, 3)},
        {"job.xml", "<?xml version=\"1.0\"?><job><pages>3</pages></job>"},
    };
    std::vector<std::string> files;
    for (const auto& [name, data] : job) {
        WriteFile(local + "/" + name, data);
        files.push_back(local + "/" + name);
    }
    auto r =
        tessaly::testing::runProcess(GetParam().command(Port(), script, files), std::chrono::seconds(120));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << ReadFile(log_->CurrentPath());
    for (const auto& [name, data] : job) {
        const std::string stored = ReadFile(home_ + "/" + name);
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 300000 raw
        // bytes.
        EXPECT_TRUE(stored == data) << name << ": " << stored.size() << " bytes stored of " << data.size()
                                    << "\n"
                                    << r.err << ReadFile(log_->CurrentPath());
        EXPECT_NE(r.out.find(name), std::string::npos) << "listing lacks " << name << ":\n" << r.out;
    }
    // Every upload reaches the hand-off, with the instruction the session named.
    std::vector<std::string> handed;
    // A client may spread its work over several sessions, so the uploads of all the hand-offs are
    // gathered before they are compared.
    for (auto& end : HandOffs(1)) {
        EXPECT_TRUE(end.cause == SessionEndCause::Quit || end.cause == SessionEndCause::Dropped);
        ASSERT_TRUE(end.command);
        EXPECT_EQ(end.command->GetInstruction(), kInstruction);
        EXPECT_EQ(end.user, "scanner");
        handed.insert(handed.end(), end.uploads.begin(), end.uploads.end());
    }
    std::vector<std::string> expected;
    for (const auto& [name, data] : job)
        expected.push_back(home_ + "/" + name);
    // Sorting takes the order out of the comparison, while a missing, extra or doubly reported
    // file still fails it.
    std::sort(handed.begin(), handed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(handed, expected);
}

INSTANTIATE_TEST_SUITE_P(RealClients, ClientTest, ::testing::ValuesIn(kClients),
                         [](const auto& p) { return std::string(p.param.name); });
