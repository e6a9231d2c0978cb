#pragma once
// One stream of PCM sound to the default audio output, pushed by the caller. The sounder plays
// its beeps through this; the real one wraps a QAudioSink, tests use one that can fail at will.

#include <QAudioFormat>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

class QAudioSink;
class QIODevice;

namespace kel {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Why the output cannot play this format at all (no device, format refused); empty when it
    // can. Opens nothing.
    virtual std::string Check(const QAudioFormat& format) const = 0;
    // Opens a stream on the current default output with room for bufferBytes; empty on
    // success, else why it could not be opened (nothing is left open then).
    virtual std::string Open(const QAudioFormat& format, qsizetype bufferBytes) = 0;
    // Closes the stream; nothing when none is open.
    virtual void Close() = 0;
    virtual qsizetype BufferSize() const = 0;
    virtual qsizetype BytesFree() const = 0;
    // Hands over up to size bytes: the number taken, or -1 when the stream failed.
    virtual qint64 Write(const char* data, qsizetype size) = 0;
    // Why the open stream has stopped working; empty while it works.
    virtual std::string Failure() const = 0;

    // Called whenever the stream's state changes on its own (it may have failed).
    std::function<void()> Changed;
};

// The system's default audio output through Qt Multimedia.
class QtAudioOutput : public AudioOutput {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    std::string Check(const QAudioFormat& format) const override;
    std::string Open(const QAudioFormat& format, qsizetype bufferBytes) override;
    void Close() override;
    qsizetype BufferSize() const override;
    qsizetype BytesFree() const override;
    qint64 Write(const char* data, qsizetype size) override;
    std::string Failure() const override;

private:
    QAudioSink* Sink = nullptr;
    QIODevice* Out = nullptr;
};

} // namespace kel
