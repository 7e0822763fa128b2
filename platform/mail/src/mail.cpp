#include "mail/mail.h"

#include <glib.h>

#include "os/error.h"
#include "os/process.h"

namespace tessaly::mail {
namespace {

constexpr char kComposer[] = "xdg-email";
constexpr char kMimeTool[] = "xdg-mime";
constexpr char kMailtoScheme[] = "x-scheme-handler/mailto";

// Where PATH has the program; empty when it has none.
std::string onPath(const char* program) {
    gchar* found = g_find_program_in_path(program);
    std::string path = found ? found : "";
    g_free(found);
    return path;
}

// The default handler the desktop names for mailto links; empty when it names none or cannot be asked.
std::string mailtoHandler() {
    const char* argv[] = {kMimeTool, "query", "default", kMailtoScheme, nullptr};
    gchar* out = nullptr;
    gint status = 0;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, &out, nullptr,
                      &status, nullptr))
        return {};
    std::string handler = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr))
        return {};
    const auto end = handler.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : handler.substr(0, end + 1);
}

} // namespace

bool isMailAvailable() {
    return !onPath(kComposer).empty() && !mailtoHandler().empty();
}

bool compose(const Message& message) {
    // The program found is the one run: a composer that cannot start is not replaced by another one.
    const std::string composer = onPath(kComposer);
    if (composer.empty())
        throw os::OsError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                          std::string(kComposer) + " is not on PATH");
    std::vector<std::string> argv{composer, "--utf8", "--subject", message.subject, "--body", message.body};
    for (const std::string& attachment : message.attachments) {
        argv.push_back("--attach");
        argv.push_back(attachment);
    }
    return os::runAndWait(argv) == 0;
}

} // namespace tessaly::mail
