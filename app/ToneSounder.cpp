#include "ToneSounder.h"

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace kel {

ToneSounder::ToneSounder(QObject* parent) : QObject(parent) {
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull()) {
        Unavailable = true;
        return;
    }
    Effect = new QSoundEffect(output, this);
    connect(Effect, &QSoundEffect::statusChanged, this, [this] {
        if (Effect->status() == QSoundEffect::Error) {
            MarkUnavailable();
        }
    });
    Effect->setSource(QUrl(QString::fromLatin1(BeepResource)));
}

void ToneSounder::Beep() {
    if (Unavailable || Effect == nullptr) {
        QApplication::beep();
        return;
    }
    // Asynchronous: returns at once; a beep still sounding is restarted.
    Effect->play();
}

void ToneSounder::SetReporter(std::function<void(const std::string&)> reporter) {
    Report = std::move(reporter);
    if (Unavailable) {
        MarkUnavailable();
    }
}

void ToneSounder::MarkUnavailable() {
    Unavailable = true;
    if (!Reported && Report) {
        Reported = true;
        Report(SoundUnavailableLine);
    }
}

} // namespace kel
