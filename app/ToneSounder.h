#pragma once
// The real sounder: a short tone through the default audio output, played without blocking
// the window thread. Where there is no audio output, or the tone cannot be played, it falls
// back to the system bell and says so once in the error-messages window.

#include "common/Seams.h"

#include <QObject>

#include <functional>
#include <string>

class QSoundEffect;

namespace kel {

inline constexpr const char* BeepResource = "qrc:/sounds/beep.wav";
inline constexpr const char* SoundUnavailableLine =
    "Sound output unavailable: alarm beeps use the system bell.";

class ToneSounder : public QObject, public Sounder {
    Q_OBJECT
public:
    explicit ToneSounder(QObject* parent = nullptr);

    void Beep() override;

    // Where the line about missing sound goes. A failure found before it is set is reported
    // when it is set.
    void SetReporter(std::function<void(const std::string&)> reporter);

private:
    void MarkUnavailable();

    QSoundEffect* Effect = nullptr;
    bool Unavailable = false;
    bool Reported = false;
    std::function<void(const std::string&)> Report;
};

} // namespace kel
