#include "mail/mail.h"

#include <glib.h>

#include "os/process.h"

namespace tessaly::mail {
namespace {

constexpr char kComposer[] = "xdg-email";
constexpr char kMimeTool[] = "xdg-mime";
constexpr char kMailtoScheme[] = "x-scheme-handler/mailto";

bool onPath(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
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
    return onPath(kComposer) && !mailtoHandler().empty();
}

bool compose(const Message& message) {
    std::vector<std::string> argv{kComposer, "--utf8", "--subject", message.subject, "--body", message.body};
    for (const std::string& attachment : message.attachments) {
        argv.push_back("--attach");
        argv.push_back(attachment);
    }
    return os::runAndWait(argv) == 0;
}

} // namespace tessaly::mail
