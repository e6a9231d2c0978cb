// Any state and any site, cause and trigger texts: the exposition text stays what a scraper can
// read. Every line is a HELP or TYPE comment or one sample (a metric name, label pairs whose
// values unescape back to the texts given, one value that reads back as the number written), the
// whole text is UTF-8, and no text given can add or break a line.
#include "common/Text.h"
#include "export/Metrics.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace {

// Input is a cursor over the fuzz bytes; each read consumes from the front, so the order of reads
// in the harness fixes what every input byte means.
struct Input {
    const uint8_t* Data;
    size_t Size;

    template <typename T> T Take() {
        T v{};
        // When fewer bytes remain than the type needs, only those are copied into the
        // zero-initialised value, so reading never passes the end; once the input is spent, every
        // Take returns zero and Text returns an empty string.
        const size_t n = Size < sizeof v ? Size : sizeof v;
        std::memcpy(&v, Data, n);
        Data += n;
        Size -= n;
        return v;
    }
    // A text of up to 255 bytes, its length taken from the input first.
    std::string Text() {
        const size_t want = Take<uint8_t>();
        // The length byte may ask for more than remains; the text is then cut to what is left.
        const size_t n = want < Size ? want : Size;
        std::string s(reinterpret_cast<const char*>(Data), n);
        Data += n;
        Size -= n;
        return s;
    }
};

// Prints the line of the failed check and aborts, which the fuzzer records as a crash; the Fail
// macro passes the caller's line.
[[noreturn]] void FailAt(int line) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}
#define Fail() FailAt(__LINE__)

// Name characters: a letter, underscore or colon first, and digits only after it.
bool IsNameStart(char c) { return kel::IsAsciiLetter(c) || c == '_' || c == ':'; }
bool IsNameChar(char c) { return IsNameStart(c) || kel::IsAsciiDigit(c); }

// Checks only the shape of each sequence: the lead byte gives the count of continuation bytes, and
// each must be 10xxxxxx. Example: C3 A9 gives more = 1, and A9 >> 6 is 2, so i moves by 2. A stray
// continuation byte or a lead of F8 or above gives more = 4 and fails, as does a sequence cut off
// by the end.
bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        if (more == 4 || i + more >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

// One sample line: name, labels (unescaped), and the value's text.
struct Sample {
    std::string Name;
    std::map<std::string, std::string> Labels;
    std::string Value;
};

Sample ParseSample(std::string_view line) {
    Sample s;
    size_t i = 0;
    if (line.empty() || !IsNameStart(line[0])) {
        Fail();
    }
    while (i < line.size() && IsNameChar(line[i])) {
        s.Name += line[i++];
    }
    if (i < line.size() && line[i] == '{') {
        ++i;
        for (;;) {
            std::string key;
            while (i < line.size() && IsNameChar(line[i])) {
                key += line[i++];
            }
            if (key.empty() || i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') {
                Fail();
            }
            i += 2;
            std::string value;
            for (;;) {
                if (i >= line.size()) {
                    Fail();
                }
                const char c = line[i++];
                if (c == '"') {
                    break;
                }
                if (c == '\\') {
                    if (i >= line.size()) {
                        Fail();
                    }
                    const char e = line[i++];
                    // Fail never returns; the ' ' only gives the conditional expression a char
                    // type.
                    value += e == 'n' ? '\n' : e == '\\' ? '\\' : e == '"' ? '"' : (Fail(), ' ');
                } else {
                    value += c;
                }
            }
            // A repeated label key fails, because emplace does not insert it a second time.
            if (!s.Labels.emplace(key, value).second || i >= line.size()) {
                Fail();
            }
            if (line[i] == '}') {
                ++i;
                break;
            }
            if (line[i++] != ',') {
                Fail();
            }
        }
    }
    if (i >= line.size() || line[i] != ' ') {
        Fail();
    }
    // Everything after the single space is the value. An empty value fails, and so does a second
    // field such as a timestamp, since it would add a space.
    s.Value = std::string(line.substr(i + 1));
    if (s.Value.empty() || s.Value.find(' ') != std::string::npos) {
        Fail();
    }
    return s;
}

// Only NaN, +Inf and -Inf are accepted as words; any other text must be consumed whole by strtod.
double ParseValue(const std::string& text) {
    if (text == "NaN") {
        return std::nan("");
    }
    if (text == "+Inf" || text == "-Inf") {
        return text[0] == '+' ? HUGE_VAL : -HUGE_VAL;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) {
        Fail();
    }
    return v;
}

// NaN never equals itself, so two NaNs count as the same number here.
bool SameNumber(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

} // namespace

// The state fields are read in a fixed order from the input. The site is read first and passed to
// ExpositionText apart from the state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    kel::MetricsState s;
    for (auto& c : s.Checks) {
        c = in.Take<uint16_t>();
    }
    const auto flags = in.Take<uint8_t>();
    // Bits 0, 1 and 2 of one byte give the three flags; the other bits are unused.
    s.HaveCheck = (flags & 1) != 0;
    s.Latched = (flags & 2) != 0;
    s.HaveReading = (flags & 4) != 0;
    s.OnOff0Limit = in.Take<int32_t>();
    s.FailedChecks = in.Take<int32_t>();
    s.SameDataSeenCount = in.Take<int32_t>();
    s.Tture0 = in.Take<double>();
    s.OnOff0 = in.Take<int32_t>();
    s.LastReadUnixTime = in.Take<double>();
    const std::string site = in.Text();
    s.Cause = in.Text();
    s.TriggerTture = in.Text();
    s.Beeps = in.Take<uint32_t>();

    const std::string text = kel::ExpositionText(s, site);
    // Because the text ends in '\n', each find below meets a newline, so end is never npos.
    if (!ValidUtf8(text) || text.empty() || text.back() != '\n') {
        Fail();
    }

    size_t samples = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // rfind with position 0 is a starts-with test. Comment lines are skipped, and every other
        // line must parse as a sample.
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            continue;
        }
        const Sample smp = ParseSample(line);
        ++samples;
        const double value = ParseValue(smp.Value);
        const auto siteLabel = smp.Labels.find("site");
        // With an empty site no sample may carry a site label. Otherwise each sample must carry
        // it, equal to the site after AnsiToUtf8.
        if (site.empty() ? siteLabel != smp.Labels.end()
                         : siteLabel == smp.Labels.end() || siteLabel->second != kel::AnsiToUtf8(site)) {
            Fail();
        }
        // The latched sample must hold the converted cause and the value 1 or 0. The other named
        // samples must read back exactly what the state held.
        if (smp.Name == "kelvane_alarm_latched") {
            const auto cause = smp.Labels.find("cause");
            if (cause == smp.Labels.end() || cause->second != kel::AnsiToUtf8(s.Cause) ||
                value != (s.Latched ? 1 : 0)) {
                Fail();
            }
        } else if (smp.Name == "kelvane_tture0" && !SameNumber(value, s.Tture0)) {
            Fail();
        } else if (smp.Name == "kelvane_last_read_timestamp_seconds" && !SameNumber(value, s.LastReadUnixTime)) {
            Fail();
        } else if (smp.Name == "kelvane_onoff0" && value != s.OnOff0) {
            Fail();
        } else if (smp.Name == "kelvane_beeps_total" && value != static_cast<double>(s.Beeps)) {
            Fail();
        }
    }
    // Four outcome counters and the beeps always; the latest reading's three gauges; the check's four, and the limit
    // when there is one.
    const size_t expected = 5 + (s.HaveReading ? 3 : 0) +
                            (s.HaveCheck ? 4 + (s.OnOff0Limit != kel::NoOnOff0Limit ? 1 : 0) : 0);
    // Example: a reading and a check with a limit give 5 + 3 + 4 + 1 = 13 samples. The exact count
    // means no text can add a sample line.
    if (samples != expected) {
        Fail();
    }
    return 0;
}
