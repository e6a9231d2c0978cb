// The alarm beep shipped as a resource is a playable, audible tone of the intended length.
#include "ToneSounder.h"
#include "tonegen/ToneWav.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

int16_t SampleAt(const QByteArray& samples, int i) {
    return static_cast<int16_t>(static_cast<uint8_t>(samples[2 * i]) |
                                static_cast<uint8_t>(samples[2 * i + 1]) << 8);
}

// Would catch a missing or empty resource, a header a player rejects, a wrong length, or a
// silent tone (all zero samples, a lost amplitude).
TEST(Beep, ResourceIsAClearToneOfTheIntendedLength) {
    QFile f(QStringLiteral(":/sounds/beep.wav"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the beep resource is not linked in";
    const kel::PcmSound w = kel::ReadPcmWav(f.readAll());

    ASSERT_TRUE(w.Format.isValid()) << "not a 16-bit PCM file a player accepts";
    EXPECT_EQ(w.Format.channelCount(), 1);
    EXPECT_EQ(w.Format.sampleRate(), kel::tone::SampleRate);
    const int samples = static_cast<int>(w.Samples.size() / 2);
    EXPECT_EQ(samples * 1000 / w.Format.sampleRate(), kel::tone::DurationMs);

    double sumSquares = 0;
    int peak = 0;
    for (int i = 0; i < samples; ++i) {
        const int s = SampleAt(w.Samples, i);
        sumSquares += static_cast<double>(s) * s;
        peak = std::max(peak, std::abs(s));
    }
    const double rms = std::sqrt(sumSquares / samples) / 32768.0;
    // A sine of amplitude A has an RMS of A / sqrt 2; the fades take a little off.
    EXPECT_GT(rms, 0.3) << "too quiet to hear";
    EXPECT_LT(peak, 32767) << "clipped";
    // Starts and ends at rest, so it does not click.
    EXPECT_LT(std::abs(SampleAt(w.Samples, 0)), 100);
    EXPECT_LT(std::abs(SampleAt(w.Samples, samples - 1)), 100);
}

// Would catch a reader that hands the sound output a header it misreads: a file cut short,
// another sample format, or sizes that disagree must all be refused.
TEST(Beep, OnlyWellFormedPcmIsRead) {
    QFile f(QStringLiteral(":/sounds/beep.wav"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    auto patched = [&](int at, char byte) {
        QByteArray b = good;
        b[at] = byte;
        return b;
    };
    const struct {
        const char* Name;
        QByteArray File;
    } bad[] = {
        {"empty", QByteArray()},           {"cut short", good.left(good.size() - 10)},
        {"not RIFF", patched(0, 'X')},     {"float samples", patched(20, 3)},
        {"8-bit samples", patched(34, 8)}, {"wrong block size", patched(32, 7)},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(kel::ReadPcmWav(c.File).Format.isValid());
    }
    EXPECT_TRUE(kel::ReadPcmWav(good).Format.isValid());
}

} // namespace
