/*
 * Plays PCM in push mode through a QAudioSink on the default output. Open checks the device and
 * format, makes the sink with the requested buffer, relays its state changes to Changed and starts
 * it, keeping the QIODevice it returns for Write. Failure reads the sink's error and state, so a
 * stopped stream counts as failed, and Write refuses once Failure reports anything. Close and the
 * destructor disconnect and stop the sink before letting it go.
 */
#include "QtAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

namespace kel {

namespace {

// An error that ends the stream; an underrun only means the last beep has been played.
std::string ErrorText(QAudio::Error e) {
    switch (e) {
    case QAudio::OpenError:
        return "the audio device could not be opened";
    case QAudio::IOError:
        return "the audio device stopped taking sound";
    case QAudio::FatalError:
        return "the audio device or sound server went away";
    case QAudio::NoError:
    case QAudio::UnderrunError:
        break;
    }
    return {};
}

QAudioFormat ToQt(const PcmFormat& f) {
    QAudioFormat q;
    q.setChannelCount(f.Channels);
    q.setSampleRate(f.SampleRate);
    q.setSampleFormat(QAudioFormat::Int16);
    return q;
}

} // namespace

QtAudioOutput::QtAudioOutput() = default;

QtAudioOutput::~QtAudioOutput() {
    if (Sink != nullptr) {
        // Disconnected before stop so that stopping cannot call Changed on an object being
        // destroyed; here the sink is deleted at once, not later as in Close.
        Sink->disconnect();
        Sink->stop();
        delete Sink;
    }
}

std::string QtAudioOutput::Check(const PcmFormat& format) const {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        return "no audio output device";
    }
    if (!device.isFormatSupported(ToQt(format))) {
        return "the audio output does not take the beep's sample format";
    }
    return {};
}

std::string QtAudioOutput::Open(const PcmFormat& format, qsizetype bufferBytes) {
    // Any earlier stream is closed first, so each Open starts with no sink.
    Close();
    if (std::string why = Check(format); !why.empty()) {
        return why;
    }
    Sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), ToQt(format));
    Sink->setBufferSize(bufferBytes);
    QObject::connect(Sink, &QAudioSink::stateChanged, Sink, [this] {
        if (Changed) {
            Changed();
        }
    });
    Out = Sink->start();
    // start can set an error while returning a device, or return no device with no error; either
    // way the sink is closed and the reason returned.
    std::string why = ErrorText(Sink->error());
    if (Out == nullptr && why.empty()) {
        why = "the audio device could not be opened";
    }
    if (!why.empty()) {
        Close();
    }
    return why;
}

void QtAudioOutput::Close() {
    if (Sink == nullptr) {
        return;
    }
    // Closing may come from the stream's own state signal: it is deleted once that has returned.
    QAudioSink* sink = Sink;
    Sink = nullptr;
    Out = nullptr;
    sink->disconnect();
    sink->stop();
    sink->deleteLater();
}

qsizetype QtAudioOutput::BufferSize() const {
    return Sink ? Sink->bufferSize() : 0;
}

qsizetype QtAudioOutput::BytesFree() const {
    return Sink ? Sink->bytesFree() : 0;
}

qint64 QtAudioOutput::Write(const char* data, qsizetype size) {
    if (Out == nullptr || !Failure().empty()) {
        return -1;
    }
    return Out->write(data, size);
}

std::string QtAudioOutput::Failure() const {
    if (Sink == nullptr) {
        return {};
    }
    std::string why = ErrorText(Sink->error());
    // An underrun is not an error here, so a stopped state is checked on its own; a sink that has
    // merely run dry is not counted as failed.
    if (why.empty() && Sink->state() == QAudio::StoppedState) {
        why = "the audio stream was stopped";
    }
    return why;
}

} // namespace kel
