/*
 * Builds the beep as one byte vector. It first writes a 44-byte RIFF/WAVE header, made of a
 * 16-byte PCM "fmt " chunk and the "data" chunk's size. Then it writes each sample of a sine at
 * FrequencyHz, scaled by Amplitude and by a raised-cosine fade at both ends. The helpers append
 * every value low byte first, the order WAV uses.
 */
#include "ToneWav.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel::tone {

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
    }
}

void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

std::vector<uint8_t> MakeBeepWav() {
    constexpr uint16_t channels = 1;
    constexpr uint16_t bits = 16;
    // 11025 samples of one 2-byte channel: 22050 bytes.
    constexpr uint32_t dataBytes = SampleCount * channels * bits / 8;

    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the "fmt " chunk and
    // 8 for the "data" header make 36, plus the samples.
    Put32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, channels);
    Put32(out, SampleRate);
    Put32(out, SampleRate * channels * bits / 8);
    Put16(out, channels * bits / 8);
    Put16(out, bits);
    PutTag(out, "data");
    Put32(out, dataBytes);

    // 44100 * 10 / 1000 = 441 samples. Edge is the distance to the nearer end, so the envelope
    // climbs from 0 at either end to 1 at 441 samples in.
    constexpr int fadeSamples = SampleRate * FadeMs / 1000;
    for (int i = 0; i < SampleCount; ++i) {
        const int edge = std::min(i, SampleCount - 1 - i);
        const double envelope =
            edge >= fadeSamples ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fadeSamples);
        const double s =
            Amplitude * envelope * std::sin(2.0 * std::numbers::pi * FrequencyHz * i / SampleRate);
        // Amplitude 0.5 keeps the value within about ±16384, well inside int16. The cast through
        // int16_t keeps the two's complement bits, so negative samples come out right.
        Put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767.0))));
    }
    return out;
}

} // namespace kel::tone
