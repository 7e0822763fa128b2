// The presence of this program's windows: while a window whose title was declared is shown, the named event
// of that title is held and the title's bus name owned, and requests to raise it are answered
// (ui/presence.h).
#pragma once

#include <map>
#include <memory>
#include <set>

#include <QObject>
#include <QString>

#include "os/named_event.h"

typedef struct _GDBusConnection GDBusConnection;

namespace tessaly::ui {

class PresenceWindows : public QObject {
public:
    PresenceWindows();
    ~PresenceWindows() override;
    PresenceWindows(const PresenceWindows&) = delete;
    PresenceWindows& operator=(const PresenceWindows&) = delete;

    void declare(const QString& title);
    // Brings the shown windows of that title to the top; false when there is none.
    bool raise(const QString& title) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    struct Held {
        std::unique_ptr<os::NamedEvent> event;
        unsigned nameId = 0;
    };
    std::set<QString> declared_;
    std::map<QString, Held> held_;
    std::set<QObject*> watched_;
    GDBusConnection* bus_ = nullptr;
    unsigned registration_ = 0;
};

} // namespace tessaly::ui
