/*
 * Reads the settings text line by line into a RunnerConfig. LoadRunnerConfig cuts a line at its
 * "=" and gives both trimmed halves to Apply, which stores the runner's own keys and passes the
 * rest to the engine's settings table. Lines take effect in file order, so a user line has to come
 * before the directory lines that name it. The helpers report bad text as std::invalid_argument,
 * to which the loader adds path and line number; lines applied before the error stay in the
 * config.
 */
#include "runner_config.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tessaly::ftp::runner {
namespace {

std::string Trim(const std::string& s) {
    // The carriage return is in the set so that files with CRLF line ends read the same. For "  a
    // b\r", b is 2 and the last kept character is at 4, giving length 3.
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        // Empty parts are kept, so "a||b" gives three parts and an empty text gives one. After the
        // last separator p is npos, and substr cuts the oversized count to what is left.
        parts.push_back(s.substr(start, p - start));
        if (p == std::string::npos)
            return parts;
        start = p + 1;
    }
}

unsigned Permissions(const std::string& list) {
    unsigned bits = 0;
    for (const auto& p : Split(list, ',')) {
        // "upload, rename" gives 1 | 16 = 17. Empty names are skipped, so an empty list grants
        // nothing.
        const std::string name = Trim(p);
        if (name == "upload")
            bits |= qvrFtpDirPermissions_Upload;
        else if (name == "download")
            bits |= qvrFtpDirPermissions_Download;
        else if (name == "createdir")
            bits |= qvrFtpDirPermissions_CreateDir;
        else if (name == "delete")
            bits |= qvrFtpDirPermissions_Delete;
        else if (name == "rename")
            bits |= qvrFtpDirPermissions_Rename;
        else if (!name.empty())
            throw std::invalid_argument("unknown permission " + name);
    }
    return bits;
}

int Mode(const std::string& v) {
    if (v == "allow")
        return 0;
    if (v == "deny")
        return 1;
    throw std::invalid_argument("filter mode must be allow or deny");
}

void Apply(RunnerConfig& c, const std::string& key, const std::string& value) {
    if (key == "user") {
        auto f = Split(value, '|');
        // The password may be empty but cannot contain "|", which would make a third part. The
        // parts are not trimmed, so spaces around the "|" belong to the name or password.
        if (f.size() != 2 || f[0].empty())
            throw std::invalid_argument("user needs NAME|PASSWORD");
        c.users.push_back({f[0], f[1], {}});
    } else if (key == "directory") {
        auto f = Split(value, '|');
        if (f.size() != 4)
            throw std::invalid_argument("directory needs NAME|FOLDER|ALIAS|PERMISSIONS");
        CUser* user = nullptr;
        // When a name was given twice, the loop runs on and the later account gets the directory.
        for (auto& u : c.users)
            if (u.name == f[0])
                user = &u;
        if (user == nullptr)
            throw std::invalid_argument("directory of an unknown user " + f[0]);
        CDirectory d;
        d.path = f[1];
        d.alias = f[2];
        d.isHome = f[2] == "/";
        d.SetPermissions(Permissions(f[3]));
        user->directories.push_back(d);
    } else if (key == "ip_filter") {
        c.ipMode = Mode(value);
    } else if (key == "ext_filter") {
        c.extMode = Mode(value);
    } else if (key == "ip_allow") {
        // The flag keeps "no allow list" apart from a given one; the runner passes a null list
        // while it is unset.
        c.ipAllowGiven = true;
        c.ipAllow.push_back(value);
    } else if (key == "ip_exclude") {
        c.ipExclude.push_back(value);
    } else if (key == "ext_allow") {
        c.extAllowGiven = true;
        c.extAllow.push_back(value);
    } else if (key == "ext_exclude") {
        c.extExclude.push_back(value);
    } else if (key == "port_file") {
        c.portFile = value;
    } else if (key == "handoff_file") {
        c.handoffFile = value;
    } else if (key == "log_default_folder") {
        c.logDefaultFolder = value;
    } else {
        ApplySetting(c.settings, key, value);
    }
}

} // namespace

void LoadRunnerConfig(const std::string& path, RunnerConfig& config) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file)
        throw std::runtime_error(path + ": cannot be read");
    std::string line;
    int number = 0;
    int ch;
    bool more = true;
    while (more) {
        line.clear();
        while ((ch = std::fgetc(file.get())) != EOF && ch != '\n')
            line += static_cast<char>(ch);
        // Recorded before the line is handled, so a last line without a newline is still applied.
        more = ch != EOF;
        ++number;
        const std::string text = Trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        // Only the first "=" separates, so a value may contain more of them. A "#" starts a
        // comment only at the front of a line; behind a value it is part of the value.
        const size_t eq = text.find('=');
        try {
            if (eq == std::string::npos)
                throw std::invalid_argument("expected key = value");
            Apply(config, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)));
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
}

} // namespace tessaly::ftp::runner
