/*
 * Defers the sound module until the first Check or Open: Real makes the output once, keeping
 * either it or the reason it is missing. It also forwards the real output's Changed to this
 * object's own. Without a loaded output, Close does nothing and the queries answer 0, 0, -1 and
 * empty.
 */
#include "AudioOutput.h"

namespace kel {

DeferredAudioOutput::DeferredAudioOutput() = default;

// The loaded output's Changed captures this, so it is cleared before this object goes.
DeferredAudioOutput::~DeferredAudioOutput() {
    if (Loaded) {
        Loaded->Changed = nullptr;
    }
}

AudioOutput* DeferredAudioOutput::Real() const {
    if (!Tried) {
        // Set before the attempt, so a failed load is never retried and Missing answers every
        // later Check and Open.
        Tried = true;
        Loaded = MakeAudioOutput(Missing);
        if (Loaded) {
            // The owner's handler is looked up at each change: it may be set after the load.
            Loaded->Changed = [this] {
                if (Changed) {
                    Changed();
                }
            };
        }
    }
    return Loaded.get();
}

std::string DeferredAudioOutput::Check(const PcmFormat& format) const {
    AudioOutput* real = Real();
    return real ? real->Check(format) : Missing;
}

std::string DeferredAudioOutput::Open(const PcmFormat& format, qsizetype bufferBytes) {
    AudioOutput* real = Real();
    return real ? real->Open(format, bufferBytes) : Missing;
}

void DeferredAudioOutput::Close() {
    if (Loaded) {
        Loaded->Close();
    }
}

qsizetype DeferredAudioOutput::BufferSize() const {
    return Loaded ? Loaded->BufferSize() : 0;
}

qsizetype DeferredAudioOutput::BytesFree() const {
    return Loaded ? Loaded->BytesFree() : 0;
}

qint64 DeferredAudioOutput::Write(const char* data, qsizetype size) {
    return Loaded ? Loaded->Write(data, size) : -1;
}

std::string DeferredAudioOutput::Failure() const {
    return Loaded ? Loaded->Failure() : std::string();
}

} // namespace kel
