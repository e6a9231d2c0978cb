// The alarm beep shipped as a resource is a playable, audible tone of the intended length, and
// the sounder falls back to the system bell whenever the audio output fails, and back again.
#include "app/sound/AudioOutput.h"
#include "app/sound/ToneSounder.h"
#include "app/sound/tonegen/ToneWav.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

    ASSERT_TRUE(w.Format.IsValid()) << "not a 16-bit PCM file a player accepts";
    EXPECT_EQ(w.Format.Channels, 1);
    EXPECT_EQ(w.Format.SampleRate, kel::tone::SampleRate);
    const int samples = static_cast<int>(w.Samples.size() / 2);
    EXPECT_EQ(samples * 1000 / w.Format.SampleRate, kel::tone::DurationMs);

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
        EXPECT_FALSE(kel::ReadPcmWav(c.File).Format.IsValid());
    }
    EXPECT_TRUE(kel::ReadPcmWav(good).Format.IsValid());
}

// An audio output that plays whatever it is given at once, and fails on demand: its device or
// server can be missing, refuse a stream, drop a running stream (telling so or not), refuse
// writes, or stop taking sound.
class FakeOutput : public kel::AudioOutput {
public:
    std::string Missing;   // Check's answer
    std::string Refuse;    // Open's answer
    std::string Broken;    // Failure's answer while open
    bool WritesFail = false;
    bool Stalled = false;
    bool IsOpen = false;
    int Opens = 0;
    qsizetype Buffer = 0;
    qsizetype Played = 0;

    std::string Check(const kel::PcmFormat&) const override { return Missing; }
    std::string Open(const kel::PcmFormat&, qsizetype bufferBytes) override {
        if (!Refuse.empty()) {
            return Refuse;
        }
        ++Opens;
        IsOpen = true;
        Broken.clear();
        Buffer = bufferBytes;
        return {};
    }
    void Close() override { IsOpen = false; }
    qsizetype BufferSize() const override { return Buffer; }
    qsizetype BytesFree() const override { return IsOpen && !Stalled ? Buffer : 0; }
    qint64 Write(const char*, qsizetype size) override {
        EXPECT_TRUE(IsOpen) << "written while closed";
        if (WritesFail) {
            return -1;
        }
        Played += size;
        return size;
    }
    std::string Failure() const override { return IsOpen ? Broken : std::string(); }
};

// Would catch a beep that goes silent when the audio output fails after it started (the bell
// covering only a failure at opening), a failure told more than once or not at all, a tone
// that never comes back once the output works again, or its return not told.
TEST(Beep, AnyFailureOfTheOutputFallsBackToTheBellAndTheToneComesBack) {
    const int stalled = kel::ToneSounder::StalledBeeps;
    const struct {
        const char* Name;
        bool MissingAtStart;
        std::function<void(FakeOutput&)> Break;
        std::string Reason;
        int SilentBeeps; // beeps after the break before the failure can be seen
    } cases[] = {
        {"no output at start", true, [](FakeOutput&) {}, "no audio output device", 0},
        {"stream dropped, told at once",
         false,
         [](FakeOutput& o) {
             o.Broken = "the audio device or sound server went away";
             o.Changed();
         },
         "the audio device or sound server went away", 0},
        {"stream dropped, seen at the next beep", false,
         [](FakeOutput& o) { o.Broken = "the audio device stopped taking sound"; },
         "the audio device stopped taking sound", 0},
        {"writes refused", false, [](FakeOutput& o) { o.WritesFail = true; }, "the audio stream refused the sound",
         0},
        {"stream stalled", false, [](FakeOutput& o) { o.Stalled = true; }, "the audio stream stopped taking sound",
         stalled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto owned = std::make_unique<FakeOutput>();
        FakeOutput& out = *owned;
        out.Missing = c.MissingAtStart ? "no audio output device" : "";
        out.Refuse = out.Missing;
        int bells = 0;
        kel::ToneSounder sounder(std::move(owned), [&] { ++bells; });
        std::vector<std::string> lines;
        sounder.SetReporter([&](const std::string& line) { lines.push_back(line); });

        if (!c.MissingAtStart) {
            sounder.Beep();
            ASSERT_EQ(bells, 0);
            ASSERT_GT(out.Played, 0) << "the tone did not play";
            ASSERT_TRUE(lines.empty());
        }

        // The output breaks, and stays broken a while: it cannot be opened again either.
        c.Break(out);
        if (!c.MissingAtStart) {
            out.Refuse = "the sound server is not running";
        }
        const int beeps = c.SilentBeeps + 4;
        for (int i = 0; i < beeps; ++i) {
            sounder.Beep();
        }
        EXPECT_EQ(bells, beeps - c.SilentBeeps);
        EXPECT_EQ(lines, std::vector<std::string>{kel::SoundFailedLine(c.Reason)});
        EXPECT_FALSE(out.IsOpen);

        // The output works again: the next beep is the tone, and that is told once.
        out.Missing.clear();
        out.Refuse.clear();
        out.WritesFail = false;
        out.Stalled = false;
        const qsizetype played = out.Played;
        sounder.Beep();
        sounder.Beep();
        EXPECT_EQ(bells, beeps - c.SilentBeeps) << "the bell rang though the tone works";
        EXPECT_GT(out.Played, played) << "the tone did not come back";
        EXPECT_EQ(lines, (std::vector<std::string>{kel::SoundFailedLine(c.Reason), kel::SoundBackLine}));
        EXPECT_EQ(lines[0], "Sound output failed (" + c.Reason + "); beeping with the system bell");
    }
}

// Would catch an output that cannot play the tone no longer told at the start (only at the
// first beep, which may come days later), or the start's check told again after a beep has
// already told it.
TEST(Beep, MissingOutputIsToldSoonAfterTheStartOnce) {
    const auto waitPastStartCheck = [] {
        QEventLoop loop;
        QTimer::singleShot(kel::ToneSounder::StartCheckDelayMs + 200, &loop, &QEventLoop::quit);
        loop.exec();
    };
    for (const bool beepFirst : {false, true}) {
        SCOPED_TRACE(beepFirst ? "a beep before the check" : "no beep");
        auto owned = std::make_unique<FakeOutput>();
        owned->Missing = "no audio output device";
        owned->Refuse = owned->Missing;
        int bells = 0;
        kel::ToneSounder sounder(std::move(owned), [&] { ++bells; });
        std::vector<std::string> lines;
        sounder.SetReporter([&](const std::string& line) { lines.push_back(line); });
        if (beepFirst) {
            sounder.Beep();
            EXPECT_EQ(bells, 1);
        }
        waitPastStartCheck();
        EXPECT_EQ(lines, std::vector<std::string>{kel::SoundFailedLine("no audio output device")});
    }
}

// Would catch a stream that is opened at every beep instead of kept for the run, or a beep
// that waits for room being dropped instead of handed over when the stream has room again.
TEST(Beep, OneStreamCarriesEveryBeep) {
    auto owned = std::make_unique<FakeOutput>();
    FakeOutput& out = *owned;
    int bells = 0;
    kel::ToneSounder sounder(std::move(owned), [&] { ++bells; });
    sounder.Beep();
    const qsizetype one = out.Played;
    ASSERT_GT(one, 0);
    out.Stalled = true;
    sounder.Beep();
    EXPECT_EQ(out.Played, one);
    out.Stalled = false;
    sounder.Feed();
    EXPECT_EQ(out.Played, 2 * one);
    sounder.Beep();
    EXPECT_EQ(out.Played, 3 * one);
    EXPECT_EQ(out.Opens, 1);
    EXPECT_EQ(bells, 0);
}

} // namespace
