/*
 * Runs the copier simulator as a child process and steers it through files. The constructor writes
 * certificates, empty scripts and a configuration, starts the process and learns the ports from a
 * file it writes. Later settings are kept per copier in scripts_, and each change rewrites that
 * copier's script file. What the simulator received is read back from its log, which grows while
 * the tests run. The endpoint map is published in an environment variable, shared by the whole
 * process.
 */
#include "testsupport/copier_sim.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tessaly::testing {

namespace {

QJsonDocument parse(const std::string& text, const std::string& what) {
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(what + " is no JSON: " + error.errorString().toStdString());
    return document;
}

std::string text(const QJsonValue& value) {
    return value.toString().toStdString();
}

std::string unhex(const QJsonValue& value) {
    return QByteArray::fromHex(value.toString().toLatin1()).toStdString();
}

// The contents go to a temporary file in the same folder, which is then renamed over the target. A
// reader thus sees the old file or the new one in full, never half of one.
void writeReplacing(const std::filesystem::path& file, const std::string& contents) {
    const auto temporary = file.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << contents;
    std::filesystem::rename(temporary, file);
}

} // namespace

CopierSimulator::CopierSimulator(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                 const std::map<std::string, std::string>& addresses,
                                 const std::map<std::string, std::vector<int>>& httpsPorts)
    : folder_(folder), log_(folder / "copier_sim.jsonl") {
    std::filesystem::create_directories(folder_);
    QJsonArray copiers;
    for (const std::string& name : names) {
        const auto certificate = net::testing::selfSigned(folder_, name, name);
        const auto script = folder_ / (name + ".script.json");
        // The script file exists before the process starts, since the configuration already names
        // it.
        writeReplacing(script, R"({"replies": []})");
        QJsonObject copier{{"name", QString::fromStdString(name)},
                           {"cert", QString::fromStdString(certificate.cert.string())},
                           {"key", QString::fromStdString(certificate.key.string())},
                           {"script", QString::fromStdString(script.string())}};
        if (const auto address = addresses.find(name); address != addresses.end())
            copier["address"] = QString::fromStdString(address->second);
        if (const auto ports = httpsPorts.find(name); ports != httpsPorts.end()) {
            QJsonArray further;
            for (const int port : ports->second)
                further.append(port);
            copier["https_ports"] = further;
        }
        copiers.append(copier);
    }
    const auto config = folder_ / "copier_sim.json";
    writeReplacing(config, QJsonDocument(QJsonObject{{"copiers", copiers}}).toJson().toStdString());
    const auto portFile = folder_ / "copier_sim.ports.json";
    // A port file left from an earlier run in this folder would satisfy the wait below at once and
    // give outdated ports.
    std::filesystem::remove(portFile);
    process_ = std::make_unique<Subprocess>(
        std::vector<std::string>{TESSALY_PYTHON, TESSALY_COPIER_SIM, "--config", config.string(),
                                 "--port-file", portFile.string(), "--log", log_.string()});
    // Waiting for the file also waits for the simulator to be ready to name its ports, for up to
    // 20 seconds.
    const QJsonObject ports =
        parse(net::testing::waitForFile(portFile, std::chrono::seconds(20)), "the port file").object();
    for (const QJsonValue& entry : ports["copiers"].toArray()) {
        const QJsonObject c = entry.toObject();
        Copier copier{text(c["name"]),    text(c["address"]),     c["http"].toInt(),
                      c["https"].toInt(), text(c["fingerprint"]), {}};
        const QJsonObject further = c["https_ports"].toObject();
        // The keys are the ports asked for, as JSON text, and the values are the ports really
        // used.
        for (auto port = further.begin(); port != further.end(); ++port)
            copier.httpsPorts[port.key().toInt()] = port.value().toInt();
        copiers_.push_back(std::move(copier));
    }
    endpoints_ = text(ports["endpoints"]);
    setenv("TESSALY_TEST_HTTP_ENDPOINTS", endpoints_.c_str(), 1);
}

CopierSimulator::~CopierSimulator() {
    unsetenv("TESSALY_TEST_HTTP_ENDPOINTS");
}

// The reference points into copiers_, so it must not outlive the simulator. An unknown name
// throws.
const CopierSimulator::Copier& CopierSimulator::copier(const std::string& name) const {
    for (const Copier& c : copiers_)
        if (c.name == name)
            return c;
    throw std::out_of_range("no simulated copier " + name);
}

// The text is parsed before it is stored, so a malformed script throws here and leaves both the
// setting and the file as they were.
void CopierSimulator::script(const std::string& name, const std::string& replies) {
    parse(replies, "the script of " + name);
    scripts_[name].replies = replies;
    writeScript(name);
}

void CopierSimulator::page(const std::string& name, const std::filesystem::path& file) {
    scripts_[name].page = file.string();
    writeScript(name);
}

// Once set, an empty list is still written out as no registered profiles; without this call the
// script has no profiles entry at all.
void CopierSimulator::profiles(const std::string& name, const std::vector<std::string>& registered,
                               bool strict) {
    scripts_[name].profiles = registered;
    scripts_[name].strict = strict;
    writeScript(name);
}

void CopierSimulator::device(const std::string& name, const std::string& changes) {
    parse(changes, "the device changes of " + name);
    scripts_[name].device = changes;
    writeScript(name);
}

void CopierSimulator::webService(const std::string& name, bool on) {
    scripts_[name].webService = on;
    writeScript(name);
}

// The file is built anew from all stored settings, so changing one of them keeps the others. A
// name for which nothing was set yet makes at() throw.
void CopierSimulator::writeScript(const std::string& name) const {
    const Script& script = scripts_.at(name);
    QJsonObject object{{"replies", parse(script.replies, "the script of " + name).array()}};
    if (!script.page.empty())
        object["page"] = QString::fromStdString(script.page);
    if (script.profiles) {
        QJsonArray registered;
        for (const std::string& profile : *script.profiles)
            registered.append(QString::fromStdString(profile));
        object["profiles"] = QJsonObject{{"registered", registered}, {"strict", script.strict}};
    }
    object["device"] = parse(script.device, "the device changes of " + name).object();
    if (script.webService)
        object["web_service"] = true;
    writeReplacing(folder_ / (name + ".script.json"), QJsonDocument(object).toJson().toStdString());
}

// The whole log is read again on every call, so the result is a snapshot and positions in it stay
// the same as the log grows.
std::vector<CopierSimulator::Request> CopierSimulator::requests() const {
    std::vector<Request> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
        // A finished entry ends in a closing brace, so an empty or cut-off last line ends the
        // reading, and the next call picks it up.
        if (line.empty() || line.back() != '}')
            break; // a line still being written
        const QJsonObject entry = parse(line, "a log line").object();
        Request request{text(entry["copier"]),
                        text(entry["scheme"]),
                        entry["port"].toInt(),
                        text(entry["method"]),
                        text(entry["target"]),
                        text(entry["path"]),
                        text(entry["user"]),
                        {},
                        unhex(entry["body"]),
                        unhex(entry["raw"]),
                        entry["time"].toDouble(),
                        {},
                        {},
                        {},
                        {},
                        {}};
        for (const QJsonValue& pair : entry["headers"].toArray())
            request.headers.emplace_back(text(pair.toArray()[0]), text(pair.toArray()[1]));
        for (const QJsonValue& pair : entry["fields"].toArray())
            request.fields.emplace_back(text(pair.toArray()[0]), text(pair.toArray()[1]));
        request.operation = text(entry["operation"]);
        request.profile = text(entry["profile"]);
        for (const QJsonValue& profile : entry["registered"].toArray())
            request.registered.push_back(text(profile));
        const QJsonValue answer = entry["answer"];
        // The answer is logged as text or as a number; a number such as 200 becomes "200".
        request.answer = answer.isString() ? text(answer) : std::to_string(answer.toInt());
        out.push_back(std::move(request));
    }
    return out;
}

// The count is checked before the deadline, so requests already logged are found even with a
// timeout of zero. It is a minimum: more requests than asked for also give true.
bool CopierSimulator::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (requests().size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tessaly::testing
