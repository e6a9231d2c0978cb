#pragma once
// The tray icon: coloured by the monitor's state, its tooltip the last reading and how far each
// alarm is, and a menu of the additions' actions. Where the desktop offers no tray the icon is
// not created and the same actions stay reachable by the main window's shortcuts.

#include "alerts/TrayStatus.h"

#include <QIcon>
#include <QObject>

#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kel {

class KelvaneTray : public QObject {
    Q_OBJECT
public:
    // The menu holds the actions in this order, with a separator before quit.
    KelvaneTray(const QList<QAction*>& actions, QAction* quit, QObject* parent = nullptr);
    ~KelvaneTray() override;

    void Update(const alerts::TrayView& view);
    // The building's name, shown after the program's in the tooltip ("" for none).
    void SetSite(const std::string& site);

    QMenu* Menu() const { return TrayMenu; }
    alerts::TrayState State() const { return Shown.State; }
    QString ToolTip() const;

    static QColor ColourOf(alerts::TrayState state);
    static QIcon IconFor(alerts::TrayState state);

signals:
    // A click on the icon itself.
    void Activated();

private:
    QMenu* TrayMenu = nullptr;
    QSystemTrayIcon* Icon = nullptr;
    alerts::TrayView Shown;
    std::string Site;
};

} // namespace kel
