// The alarm beep shipped as a resource is a playable, audible tone of the intended length.
#include "tonegen/ToneWav.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

uint32_t Le32(const QByteArray& b, int at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t Le16(const QByteArray& b, int at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

std::string Tag(const QByteArray& b, int at) {
    return std::string(b.constData() + at, 4);
}

struct Wav {
    uint16_t Format = 0, Channels = 0, Bits = 0;
    uint32_t Rate = 0;
    QByteArray Data;
};

// Walks the RIFF chunks the way a player does, so an ill-formed header fails here too.
Wav Parse(const QByteArray& file) {
    Wav w;
    EXPECT_GE(file.size(), 12);
    EXPECT_EQ(Tag(file, 0), "RIFF");
    EXPECT_EQ(Le32(file, 4), static_cast<uint32_t>(file.size() - 8));
    EXPECT_EQ(Tag(file, 8), "WAVE");
    int at = 12;
    while (at + 8 <= file.size()) {
        const std::string id = Tag(file, at);
        const int size = static_cast<int>(Le32(file, at + 4));
        if (id == "fmt ") {
            w.Format = Le16(file, at + 8);
            w.Channels = Le16(file, at + 10);
            w.Rate = Le32(file, at + 12);
            EXPECT_EQ(Le32(file, at + 16), w.Rate * w.Channels * 2) << "byte rate";
            EXPECT_EQ(Le16(file, at + 20), w.Channels * 2) << "block align";
            w.Bits = Le16(file, at + 22);
        } else if (id == "data") {
            w.Data = file.mid(at + 8, size);
            EXPECT_EQ(w.Data.size(), size) << "data chunk runs past the file's end";
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// Would catch a missing or empty resource, a header a player rejects, a wrong length, or a
// silent tone (all zero samples, a lost amplitude).
TEST(Beep, ResourceIsAClearToneOfTheIntendedLength) {
    QFile f(QStringLiteral(":/sounds/beep.wav"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the beep resource is not linked in";
    const Wav w = Parse(f.readAll());

    EXPECT_EQ(w.Format, 1) << "PCM";
    EXPECT_EQ(w.Channels, 1);
    EXPECT_EQ(w.Rate, static_cast<uint32_t>(kel::tone::SampleRate));
    EXPECT_EQ(w.Bits, 16);
    const int samples = static_cast<int>(w.Data.size() / 2);
    EXPECT_EQ(samples * 1000 / static_cast<int>(w.Rate), kel::tone::DurationMs);

    double sumSquares = 0;
    int peak = 0;
    for (int i = 0; i < samples; ++i) {
        const int s = static_cast<int16_t>(Le16(w.Data, 2 * i));
        sumSquares += static_cast<double>(s) * s;
        peak = std::max(peak, std::abs(s));
    }
    const double rms = std::sqrt(sumSquares / samples) / 32768.0;
    // A sine of amplitude A has an RMS of A / sqrt 2; the fades take a little off.
    EXPECT_GT(rms, 0.3) << "too quiet to hear";
    EXPECT_LT(peak, 32767) << "clipped";
    // Starts and ends at rest, so it does not click.
    EXPECT_LT(std::abs(static_cast<int16_t>(Le16(w.Data, 0))), 100);
    EXPECT_LT(std::abs(static_cast<int16_t>(Le16(w.Data, 2 * (samples - 1)))), 100);
}

} // namespace
