#include "ToneSounder.h"

#include <QApplication>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace kel {

PcmSound ReadPcmWav(const QByteArray& file) {
    PcmSound sound;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(file.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(file.constData() + at); };
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE" ||
        u32(4) != static_cast<quint32>(file.size() - 8)) {
        return sound;
    }
    PcmFormat format;
    for (qsizetype at = 12; at + 8 <= file.size();) {
        const QByteArray id = file.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        if (size > file.size() - body) {
            return sound;
        }
        if (id == "fmt " && size >= 16) {
            const quint16 channels = u16(body + 2);
            const quint32 rate = u32(body + 4);
            // Only 16-bit PCM is shipped; the byte rate and block size must agree with it.
            if (u16(body) != 1 || u16(body + 14) != 16 || channels == 0 ||
                u32(body + 8) != rate * channels * 2 || u16(body + 12) != channels * 2) {
                return sound;
            }
            format.Channels = channels;
            format.SampleRate = static_cast<int>(rate);
        } else if (id == "data" && format.IsValid()) {
            sound.Format = format;
            sound.Samples = file.mid(body, size);
            return sound;
        }
        at = body + size + (size & 1);
    }
    return sound;
}

std::string SoundFailedLine(const std::string& reason) {
    return "Sound output failed (" + reason + "); beeping with the system bell";
}

ToneSounder::ToneSounder(std::unique_ptr<AudioOutput> output, std::function<void()> bell, QObject* parent)
    : QObject(parent), Output(output ? std::move(output) : std::make_unique<DeferredAudioOutput>()),
      Bell(bell ? std::move(bell) : [] { QApplication::beep(); }) {
    FeedTimer.setInterval(20);
    connect(&FeedTimer, &QTimer::timeout, this, &ToneSounder::Feed);
    // A stream that fails between two beeps is found at once; the bell takes over at the next.
    Output->Changed = [this] {
        if (Open) {
            if (const std::string why = Output->Failure(); !why.empty()) {
                Fail(why);
            }
        }
    };

    QFile file(QString::fromLatin1(BeepResource));
    if (file.open(QIODevice::ReadOnly)) {
        Tone = ReadPcmWav(file.readAll());
    }
    // Told soon after the start when the tone cannot play at all; the stream itself opens at
    // the first beep. Asking for the audio output connects to the sound server, which the
    // program's first check need not wait for: it is asked once the start is over.
    if (!Tone.Format.IsValid()) {
        Fail("the beep sound could not be read");
    } else {
        QTimer::singleShot(StartCheckDelayMs, this, [this] {
            // A beep before then has tried the output already, and told what it found.
            if (!Open && !Failing) {
                if (const std::string why = Output->Check(Tone.Format); !why.empty()) {
                    Fail(why);
                }
            }
        });
    }
}

ToneSounder::~ToneSounder() {
    Output->Changed = nullptr;
}

bool ToneSounder::OpenOutput() {
    if (!Tone.Format.IsValid()) {
        return false;
    }
    // Room for one beep, so that a beep is handed over in one write.
    const std::string why = Output->Open(Tone.Format, Tone.Samples.size());
    if (!why.empty()) {
        Fail(why);
        return false;
    }
    Open = true;
    Starved = 0;
    return true;
}

void ToneSounder::Beep() {
    if (Open) {
        // A stream that took nothing of the last beeps plays nothing: it has stalled.
        Starved = !Pending.isEmpty() && !TookSome ? Starved + 1 : 0;
        if (const std::string why = Output->Failure(); !why.empty()) {
            Fail(why);
        } else if (Starved >= StalledBeeps) {
            Fail("the audio stream stopped taking sound");
        }
    }
    if (!Open && !OpenOutput()) {
        Bell();
        return;
    }
    // A beep still waiting to go out is replaced, not queued behind. The sound server starts
    // a stream that has run dry only once its buffer is full again, so the beep is padded with
    // silence up to the buffer's size; otherwise it would wait for the next one.
    Pending = Tone.Samples;
    if (Pending.size() < Output->BufferSize()) {
        Pending.append(QByteArray(Output->BufferSize() - Pending.size(), '\0'));
    }
    TookSome = false;
    Feed();
    if (!Open) {
        // The stream failed as this beep was handed over.
        Bell();
        return;
    }
    if (Failing) {
        Failing = false;
        Say(SoundBackLine);
    }
}

void ToneSounder::Feed() {
    if (!Open) {
        return;
    }
    const qsizetype room = std::min<qsizetype>(Output->BytesFree(), Pending.size());
    if (room > 0) {
        const qint64 written = Output->Write(Pending.constData(), room);
        if (written < 0) {
            const std::string why = Output->Failure();
            Fail(why.empty() ? "the audio stream refused the sound" : why);
            return;
        }
        if (written > 0) {
            Pending.remove(0, written);
            TookSome = true;
        }
    }
    if (Pending.isEmpty()) {
        FeedTimer.stop();
    } else if (!FeedTimer.isActive()) {
        FeedTimer.start();
    }
}

void ToneSounder::SetReporter(std::function<void(const std::string&)> reporter) {
    Report = std::move(reporter);
    if (Report) {
        for (const auto& line : Unreported) {
            Report(line);
        }
        Unreported.clear();
    }
}

void ToneSounder::Fail(const std::string& reason) {
    if (Open) {
        Open = false;
        Output->Close();
    }
    Pending.clear();
    FeedTimer.stop();
    if (!Failing) {
        Failing = true;
        Say(SoundFailedLine(reason));
    }
}

void ToneSounder::Say(const std::string& line) {
    if (Report) {
        Report(line);
    } else {
        Unreported.push_back(line);
    }
}

} // namespace kel
