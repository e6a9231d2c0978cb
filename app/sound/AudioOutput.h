#pragma once
// One stream of PCM sound to the default audio output, pushed by the caller. The sounder plays
// its beeps through this; the real one wraps a QAudioSink (QtAudioOutput.h, in the sound module
// the program loads at its first use), tests use one that can fail at will.

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

namespace kel {

// 16-bit signed PCM, interleaved: the only sample format the beep is shipped in.
struct PcmFormat {
    int Channels = 0;
    int SampleRate = 0;
    bool IsValid() const { return Channels > 0 && SampleRate > 0; }
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Why the output cannot play this format at all (no device, format refused); empty when it
    // can. Opens nothing.
    virtual std::string Check(const PcmFormat& format) const = 0;
    // Opens a stream on the current default output with room for bufferBytes; empty on
    // success, else why it could not be opened (nothing is left open then).
    virtual std::string Open(const PcmFormat& format, qsizetype bufferBytes) = 0;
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

// The system's default audio output from the sound module (QtAudioOutput: Qt Multimedia and the
// sound server's libraries); none, with why filled in, when the module cannot be had. The program
// loads the module at its first use (app/main/PartsLoaded.cpp); the tests link it directly.
std::unique_ptr<AudioOutput> MakeAudioOutput(std::string& why);

// The system's default audio output, from the sound module loaded at the first Check or Open.
// When the module cannot be loaded, both answer why; the sounder then beeps with the system bell.
class DeferredAudioOutput : public AudioOutput {
public:
    DeferredAudioOutput();
    ~DeferredAudioOutput() override;

    std::string Check(const PcmFormat& format) const override;
    std::string Open(const PcmFormat& format, qsizetype bufferBytes) override;
    void Close() override;
    qsizetype BufferSize() const override;
    qsizetype BytesFree() const override;
    qint64 Write(const char* data, qsizetype size) override;
    std::string Failure() const override;

private:
    // The real output, or why there is none; loaded once.
    AudioOutput* Real() const;

    mutable std::unique_ptr<AudioOutput> Loaded;
    mutable std::string Missing;
    mutable bool Tried = false;
};

} // namespace kel
