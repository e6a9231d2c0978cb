#pragma once
// The real sounder: a short tone through the default audio output, played without blocking
// the window thread. Whenever the output cannot play it (none at start, or a stream that fails
// later: the sound server restarted, the device unplugged, a stream that stops taking sound)
// the beep falls back to the system bell, and the error-messages window is told once; the
// output is tried again at the next beep, and the window is told once when the tone is back.

#include "AudioOutput.h"
#include "form/Seams.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

inline constexpr const char* BeepResource = ":/sounds/beep.wav";
inline constexpr const char* SoundBackLine = "Sound output works again; beeping with the tone";
// The line telling that the tone has fallen back to the bell, and why.
std::string SoundFailedLine(const std::string& reason);

// The sample format and samples of a PCM WAV file; an invalid format when it is none.
struct PcmSound {
    PcmFormat Format;
    QByteArray Samples;
};
PcmSound ReadPcmWav(const QByteArray& file);

class ToneSounder : public QObject, public Sounder {
    Q_OBJECT
public:
    // The default output (loaded at its first use) and the system bell (QApplication::beep)
    // unless others are given.
    explicit ToneSounder(std::unique_ptr<AudioOutput> output = nullptr, std::function<void()> bell = nullptr,
                         QObject* parent = nullptr);
    ~ToneSounder() override;

    void Beep() override;

    // Where the lines about the sound output go. Lines from before it is set are handed over
    // when it is.
    void SetReporter(std::function<void(const std::string&)> reporter);

    // A beep still waiting for room in the stream is handed over in steps of this timer.
    void Feed();

    // Beeps in a row whose sound the stream took none of, since the one before, before it counts
    // as stalled (a beep is shorter than the time between two).
    static constexpr int StalledBeeps = 3;
    // How long after its construction the sounder asks whether the audio output can play the
    // tone at all (the answer is told at once when it cannot).
    static constexpr int StartCheckDelayMs = 1000;

private:
    bool OpenOutput();
    void Fail(const std::string& reason);
    void Say(const std::string& line);

    std::unique_ptr<AudioOutput> Output;
    std::function<void()> Bell;
    PcmSound Tone;
    // One stream for as long as it works, fed the tone at each beep: a stream opened per beep
    // loses the beep's start while the sound server sets it up.
    bool Open = false;
    // Told that the tone fell back to the bell, and not yet that it is back.
    bool Failing = false;
    QByteArray Pending; // tone bytes the stream has no room for yet
    bool TookSome = false; // the stream took bytes of the current beep
    int Starved = 0;       // beeps in a row at which the stream had taken none of the last one
    QTimer FeedTimer;
    std::function<void(const std::string&)> Report;
    std::vector<std::string> Unreported;
};

} // namespace kel
