// Renders the main window into PNG files for a look at the layout: plain after start-up, and
// with the alarm latched after the first and second flash, each page of the settings dialog, then
// the window in a dark theme. Usage: app_snapshot OUTPUT_FOLDER.
// It runs on fakes: no network, no sound, no settings file outside a temporary folder.

#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "app/window/WindowTimer.h"
#include "app/setup/SettingsDialog.h"

#include "testsupport/app/DarkPalette.h"
#include "testsupport/app/WindowInFolder.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QStyleFactory>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    kel::test::WindowInFolder f;
    f.MakeWindow();
    THX27f1& w = *f.W;
    THX27fErrMsgs& e = *f.E;
    w.Monitor().GetHTML = [] {};
    w.show();
    QCoreApplication::processEvents();

    bool ok = w.grab().save(out.filePath(QStringLiteral("kelvane-window.png")));
    w.buAlarmOn->click();
    w.tiBetweenBeeps->OnTimer();
    ok = w.grab().save(out.filePath(QStringLiteral("kelvane-alarm-red.png"))) && ok;
    w.tiBetweenBeeps->OnTimer();
    ok = w.grab().save(out.filePath(QStringLiteral("kelvane-alarm-yellow.png"))) && ok;
    ok = e.grab().save(out.filePath(QStringLiteral("kelvane-errors.png"))) && ok;

    // The settings dialog, with a value it refuses and a note beside their fields.
    kel::SettingsDialogOptions so;
    so.SettingsFile = f.Dir.filePath(QStringLiteral("Wy3ini.txt")).toStdString();
    so.Values = w.OwnSettings();
    so.Values.MailOn = true;
    so.Values.MailServer = "mail.example.org";
    so.Values.MailPasswordFile = "mail.secret";
    kel::SettingsDialog d(so);
    d.findChild<QLineEdit*>(QStringLiteral("CheckDeadlineSeconds"))->setText(QStringLiteral("5"));
    d.show();
    auto* tabs = d.findChild<QTabWidget*>(QStringLiteral("SettingsTabs"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        ok = d.grab().save(out.filePath(QStringLiteral("kelvane-settings-%1.png").arg(i + 1))) && ok;
        // The alerts' page is long: its end too.
        if (auto* scroll = qobject_cast<QScrollArea*>(tabs->currentWidget()); scroll && i == 1) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QCoreApplication::processEvents();
            ok = d.grab().save(out.filePath(QStringLiteral("kelvane-settings-%1-end.png").arg(i + 1))) && ok;
        }
    }
    // The same in a dark desktop theme, switched while the window is open.
    w.buAlarmLatchClear->click();
    QApplication::setPalette(kel::test::DarkPalette());
    QCoreApplication::processEvents();
    ok = w.grab().save(out.filePath(QStringLiteral("kelvane-dark-window.png"))) && ok;
    w.buAlarmOn->click();
    w.tiBetweenBeeps->OnTimer();
    ok = w.grab().save(out.filePath(QStringLiteral("kelvane-dark-alarm-red.png"))) && ok;
    w.tiBetweenBeeps->OnTimer();
    ok = w.grab().save(out.filePath(QStringLiteral("kelvane-dark-alarm-yellow.png"))) && ok;
    return ok ? 0 : 1;
}
