// A desktop notification over org.freedesktop.Notifications on the session bus: a summary, a body, actions by
// id and label, an expire time, and the replacement of the one shown before. That an action was invoked and
// that the notification closed is reported on the GUI thread. Where no notification server answers, a
// frameless window that stays on top shows the text and the actions' buttons instead; its owner may move it
// (placement is a hint).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace tessaly::ui {

struct NotificationAction {
    std::string id;
    QString label;
};

// Why a notification closed, as the server reports it.
inline constexpr unsigned notificationExpired = 1;
inline constexpr unsigned notificationDismissed = 2;
inline constexpr unsigned notificationClosedByCall = 3;

class Notification : public QObject {
public:
    explicit Notification(QString applicationName);
    ~Notification() override;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    // Shows the notification, in place of the one this object showed before. expireMs: -1 the server's
    // default, 0 never.
    void show(const QString& summary, const QString& body, const std::vector<NotificationAction>& actions,
              int expireMs);
    void close();

    void setInvokedHandler(std::function<void(const std::string& actionId)> onInvoked);
    void setClosedHandler(std::function<void(unsigned reason)> onClosed);

    // The server's id of the notification shown now; 0 when none (or the window shows it).
    unsigned serverId() const { return id_; }
    // The window that shows the notification where no server answers; null otherwise.
    QWidget* fallbackWindow() const { return window_; }

    struct Bus;

private:
    void showFallback();
    void closeFallback(unsigned reason);
    void invoked(const std::string& actionId);
    void closed(unsigned id, unsigned reason);

    QString application_;
    QString summary_, body_;
    std::vector<NotificationAction> actions_;
    int expireMs_ = -1;
    unsigned id_ = 0;
    unsigned generation_ = 0;
    std::unique_ptr<Bus> bus_;
    QPointer<QWidget> window_;
    std::function<void(const std::string&)> onInvoked_;
    std::function<void(unsigned)> onClosed_;
};

} // namespace tessaly::ui
