#pragma once
// The alarm beep: a short clear tone, built as a 16-bit mono PCM WAV file at build time and
// shipped as a resource (":/sounds/beep.wav").

#include <cstdint>
#include <vector>

namespace kel::tone {

inline constexpr int SampleRate = 44100;
inline constexpr int DurationMs = 250;
inline constexpr double FrequencyHz = 880.0;
inline constexpr double Amplitude = 0.5; // of full scale, so the beep is clear but not harsh
inline constexpr int FadeMs = 10;        // fade in and out, so the tone starts and stops without a click
inline constexpr int SampleCount = SampleRate * DurationMs / 1000;

// The whole file: RIFF header, "fmt " chunk (PCM, 1 channel, 16 bits) and "data" chunk.
std::vector<uint8_t> MakeBeepWav();

} // namespace kel::tone
