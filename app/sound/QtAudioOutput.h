#pragma once
// The system's default audio output through Qt Multimedia: the sound module's part (AudioOutput.h).

#include "AudioOutput.h"

class QAudioSink;
class QIODevice;

namespace kel {

class QtAudioOutput : public AudioOutput {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    std::string Check(const PcmFormat& format) const override;
    std::string Open(const PcmFormat& format, qsizetype bufferBytes) override;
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
