#include "ToneSounder.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>
#include <QtEndian>

namespace kel {

PcmSound ReadPcmWav(const QByteArray& file) {
    PcmSound sound;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(file.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(file.constData() + at); };
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE" ||
        u32(4) != static_cast<quint32>(file.size() - 8)) {
        return sound;
    }
    QAudioFormat format;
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
            format.setChannelCount(channels);
            format.setSampleRate(static_cast<int>(rate));
            format.setSampleFormat(QAudioFormat::Int16);
        } else if (id == "data" && format.isValid()) {
            sound.Format = format;
            sound.Samples = file.mid(body, size);
            return sound;
        }
        at = body + size + (size & 1);
    }
    return sound;
}

ToneSounder::ToneSounder(QObject* parent) : QObject(parent) {
    FeedTimer.setInterval(20);
    connect(&FeedTimer, &QTimer::timeout, this, &ToneSounder::Feed);

    QFile file(QString::fromLatin1(BeepResource));
    if (file.open(QIODevice::ReadOnly)) {
        Tone = ReadPcmWav(file.readAll());
    }
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull() || !Tone.Format.isValid() || !output.isFormatSupported(Tone.Format)) {
        Unavailable = true;
        return;
    }
    Sink = new QAudioSink(output, Tone.Format, this);
    // Room for one beep, so that a beep is handed over in one write.
    Sink->setBufferSize(static_cast<qsizetype>(Tone.Samples.size()));
    connect(Sink, &QAudioSink::stateChanged, this, [this] {
        if (Sink->error() == QAudio::OpenError || Sink->error() == QAudio::FatalError) {
            MarkUnavailable();
        }
    });
}

void ToneSounder::Beep() {
    if (!Unavailable && Out == nullptr && Sink != nullptr) {
        Out = Sink->start();
        if (Out == nullptr || Sink->error() == QAudio::OpenError || Sink->error() == QAudio::FatalError) {
            MarkUnavailable();
        }
    }
    if (Unavailable) {
        QApplication::beep();
        return;
    }
    // A beep still waiting to go out is replaced, not queued behind. The sound server starts
    // a stream that has run dry only once its buffer is full again, so the beep is padded with
    // silence up to the buffer's size; otherwise it would wait for the next one.
    Pending = Tone.Samples;
    if (Pending.size() < Sink->bufferSize()) {
        Pending.append(QByteArray(Sink->bufferSize() - Pending.size(), '\0'));
    }
    Feed();
}

void ToneSounder::Feed() {
    if (Out == nullptr) {
        return;
    }
    const qsizetype room = std::min<qsizetype>(Sink->bytesFree(), Pending.size());
    if (room > 0) {
        const qint64 written = Out->write(Pending.constData(), room);
        if (written > 0) {
            Pending.remove(0, written);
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
    if (Unavailable) {
        MarkUnavailable();
    }
}

void ToneSounder::MarkUnavailable() {
    Unavailable = true;
    Pending.clear();
    FeedTimer.stop();
    if (!Reported && Report) {
        Reported = true;
        Report(SoundUnavailableLine);
    }
}

} // namespace kel
