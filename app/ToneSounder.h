#pragma once
// The real sounder: a short tone through the default audio output, played without blocking
// the window thread. Where there is no audio output, or the tone cannot be played, it falls
// back to the system bell and says so once in the error-messages window.

#include "common/Seams.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

class QAudioSink;
class QIODevice;

namespace kel {

inline constexpr const char* BeepResource = ":/sounds/beep.wav";
inline constexpr const char* SoundUnavailableLine =
    "Sound output unavailable: alarm beeps use the system bell.";

// The sample format and samples of a PCM WAV file; an invalid format when it is none.
struct PcmSound {
    QAudioFormat Format;
    QByteArray Samples;
};
PcmSound ReadPcmWav(const QByteArray& file);

class ToneSounder : public QObject, public Sounder {
    Q_OBJECT
public:
    explicit ToneSounder(QObject* parent = nullptr);

    void Beep() override;

    // Where the line about missing sound goes. A failure found before it is set is reported
    // when it is set.
    void SetReporter(std::function<void(const std::string&)> reporter);

private:
    void Feed();
    void MarkUnavailable();

    // One output stream for the whole run, fed the tone at each beep: a stream opened per beep
    // loses the beep's start while the sound server sets it up.
    QAudioSink* Sink = nullptr;
    QIODevice* Out = nullptr;
    PcmSound Tone;
    QByteArray Pending; // tone bytes the stream has no room for yet
    QTimer FeedTimer;
    bool Unavailable = false;
    bool Reported = false;
    std::function<void(const std::string&)> Report;
};

} // namespace kel
