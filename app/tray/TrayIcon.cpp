/*
 * Draws the tray icon at run time as a dark-ringed disc in the state's colour, at four sizes. It
 * keeps the tooltip in step with the last TrayView and the site name. The constructor builds the
 * menu and shows the icon with the not-checked look. Update redraws the icon only when the state
 * changes, and SetSite changes only the tooltip. The menu is created without a parent, and the
 * destructor deletes it.
 */
#include "TrayIcon.h"

#include "app/platform/QtText.h"
#include "common/Program.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace kel {

KelvaneTray::KelvaneTray(const QList<QAction*>& actions, QAction* quit, QObject* parent) : QObject(parent) {
    // A QMenu is a widget and cannot take this QObject as its parent, so it is deleted by hand in
    // the destructor.
    TrayMenu = new QMenu();
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    TrayMenu->addActions(actions);
    TrayMenu->addSeparator();
    TrayMenu->addAction(quit);
    Icon = new QSystemTrayIcon(IconFor(alerts::TrayState::NotChecked), this);
    Icon->setContextMenu(TrayMenu);
    Icon->setToolTip(ToQ(std::string(ProgramName) + ": not checked yet"));
    // Only a single click or a double click is passed on; the context-menu click opens the menu
    // instead.
    connect(Icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            emit Activated();
        }
    });
    Icon->show();
}

KelvaneTray::~KelvaneTray() {
    delete TrayMenu;
}

void KelvaneTray::Update(const alerts::TrayView& view) {
    // Compared before Shown is overwritten, so the four pixmaps are drawn again only on a change
    // of state; the tooltip is set each time.
    if (view.State != Shown.State) {
        Icon->setIcon(IconFor(view.State));
    }
    Shown = view;
    Icon->setToolTip(ToolTip());
}

void KelvaneTray::SetSite(const std::string& site) {
    Site = site;
    Icon->setToolTip(ToolTip());
}

QString KelvaneTray::ToolTip() const {
    // The site goes right after the program's name, and only when the text starts with it. With a
    // program name P and site "Hall", "P: fine" becomes "P - Hall: fine".
    std::string text = Shown.Tooltip.empty() ? std::string(ProgramName) + ": not checked yet" : Shown.Tooltip;
    const std::string name = ProgramName;
    if (!Site.empty() && text.compare(0, name.size(), name) == 0) {
        text.insert(name.size(), " - " + Site);
    }
    return ToQ(text);
}

QColor KelvaneTray::ColourOf(alerts::TrayState state) {
    switch (state) {
    case alerts::TrayState::NotChecked:
        return QColor(128, 128, 128);
    case alerts::TrayState::Fine:
        return QColor(0, 128, 0);
    case alerts::TrayState::AlarmLatched:
        return QColor(255, 0, 0);
    case alerts::TrayState::FailingReads:
        return QColor(255, 160, 0);
    }
    // Reached only by a value outside the four states.
    return QColor(128, 128, 128);
}

QIcon KelvaneTray::IconFor(alerts::TrayState state) {
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // Pen width and margin scale with the size: 1 px at 16, 3 px at 48, and the disc spans
        // size minus both margins.
        p.setPen(QPen(QColor(40, 40, 40), size / 16.0));
        p.setBrush(ColourOf(state));
        const double m = size / 16.0;
        p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace kel
