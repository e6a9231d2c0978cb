// The metrics snapshot and its exposition text, the endpoint's settings and its bind rule.
#include "export/Metrics.h"
#include "export/MetricsSettings.h"
#include "settings/KelvaneSettings.h"

#include "RawHttp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using kel::CheckOutcome;
using kel::CheckRecord;
using kel::MetricsState;

namespace {

// Splits text at each line feed, without the line feed itself. A final line feed adds no empty
// last line, and a last piece without one is still kept. For example, "a\nb\n" gives {"a","b"} and
// "a\n\nb" gives {"a","","b"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        // With no line feed left, end is npos: substr above took the rest of the text and start
        // jumps to the end, which stops the loop. Otherwise start skips past the line feed.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Only a whole-line match counts, so a line that merely starts with the wanted text, or has more
// after it, does not.
bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : Lines(text)) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// Tells whether any sample line of the named series is present, labelled or not. Comment lines
// start with "#" and never match. Requiring "{" or a space straight after the name keeps a search
// for kelvane_onoff0 from matching kelvane_onoff0_limit lines.
bool HasSeries(const std::string& text, const std::string& name) {
    for (const std::string& l : Lines(text)) {
        // rfind with a start position of 0 can only match at the very beginning, so comparing its
        // result to 0 is a starts-with test.
        if (l.rfind(name + "{", 0) == 0 || l.rfind(name + " ", 0) == 0) {
            return true;
        }
    }
    return false;
}

// promtool's own reading of the text: exit code 0 and nothing said.
void ExpectPromtoolAccepts(const std::string& text) {
    // An empty path means promtool was not found. GTEST_SKIP then returns from this helper only
    // and marks the calling test skipped, while the caller's other expectations still run.
    const std::string promtool = kel::test::FindProgram("promtool");
    if (promtool.empty()) {
        GTEST_SKIP() << "promtool is not installed (make deps installs it)";
    }
    // The text goes to "promtool check metrics". A lint warning is printed even when the exit code
    // is 0, and that fails the second expectation.
    const kel::test::ToolResult r = kel::test::RunTool({promtool, "check", "metrics"}, text);
    EXPECT_EQ(0, r.ExitCode) << r.Output;
    EXPECT_EQ("", r.Output);
}

// Builds a state in which a check has read a page, so every series the text can hold is present.
// Checks are counts per outcome in the order read, failed, busy, not evaluated, as the expected
// text shows. Latched and Cause keep the values the type gives them, which the text prints as 0
// and an empty cause.
MetricsState ReadState() {
    MetricsState s;
    s.Checks = {5, 2, 1, 0};
    s.HaveCheck = true;
    s.OnOff0Limit = 130;
    s.TriggerTture = "18";
    s.FailedChecks = 0;
    s.SameDataSeenCount = 2;
    s.HaveReading = true;
    s.Tture0 = 21.5;
    s.OnOff0 = 120;
    s.LastReadUnixTime = 1765700000;
    return s;
}

// Would catch a wrong name, type, label or order anywhere in the text: the whole text of a
// state with every series present, byte for byte.
TEST(ExpositionText, AReadStateInFull) {
    const std::string expected =
        "# HELP kelvane_checks_total Checks since the program started, by what each came to.\n"
        "# TYPE kelvane_checks_total counter\n"
        "kelvane_checks_total{site=\"B12\",outcome=\"read\"} 5\n"
        "kelvane_checks_total{site=\"B12\",outcome=\"failed\"} 2\n"
        "kelvane_checks_total{site=\"B12\",outcome=\"busy\"} 1\n"
        "kelvane_checks_total{site=\"B12\",outcome=\"not_evaluated\"} 0\n"
        "# HELP kelvane_beeps_total Beeps since the program started: a latched alarm's within the sounding "
        "hours, and Test Beep.\n"
        "# TYPE kelvane_beeps_total counter\n"
        "kelvane_beeps_total{site=\"B12\"} 0\n"
        "# HELP kelvane_tture0 Latest Tture0 temperature read from the page.\n"
        "# TYPE kelvane_tture0 gauge\n"
        "kelvane_tture0{site=\"B12\"} 21.5\n"
        "# HELP kelvane_onoff0 Latest OnOff0 counter read from the page.\n"
        "# TYPE kelvane_onoff0 gauge\n"
        "kelvane_onoff0{site=\"B12\"} 120\n"
        "# HELP kelvane_last_read_timestamp_seconds Time of the latest check that read a usable page, in "
        "seconds since 1970-01-01 UTC.\n"
        "# TYPE kelvane_last_read_timestamp_seconds gauge\n"
        "kelvane_last_read_timestamp_seconds{site=\"B12\"} 1765700000\n"
        "# HELP kelvane_onoff0_limit The OnOff0 counter's current creeping limit.\n"
        "# TYPE kelvane_onoff0_limit gauge\n"
        "kelvane_onoff0_limit{site=\"B12\"} 130\n"
        "# HELP kelvane_trigger_tture0 Tture0 at or below which the alarm goes on.\n"
        "# TYPE kelvane_trigger_tture0 gauge\n"
        "kelvane_trigger_tture0{site=\"B12\"} 18\n"
        "# HELP kelvane_alarm_latched 1 while the alarm is latched, else 0; cause tells what latched it.\n"
        "# TYPE kelvane_alarm_latched gauge\n"
        "kelvane_alarm_latched{site=\"B12\",cause=\"\"} 0\n"
        "# HELP kelvane_failed_checks Checks in a row that have not produced a usable page.\n"
        "# TYPE kelvane_failed_checks gauge\n"
        "kelvane_failed_checks{site=\"B12\"} 0\n"
        "# HELP kelvane_same_data_seen Checks in a row whose page came back with an unchanged freshness "
        "line.\n"
        "# TYPE kelvane_same_data_seen gauge\n"
        "kelvane_same_data_seen{site=\"B12\"} 2\n";
    // Every sample carries site="B12" as its first label, ahead of outcome or cause.
    const std::string text = kel::ExpositionText(ReadState(), "B12");
    EXPECT_EQ(expected, text);
    ExpectPromtoolAccepts(text);
}

// Would catch series given made-up values before anything was read, a label value that breaks
// the format, an 8-bit site sent as invalid UTF-8, or a latched alarm without its cause. Each
// text must also read cleanly by promtool.
TEST(ExpositionText, StatesByTable) {
    // Present holds whole lines that HasLine must find. Absent holds series names that must not
    // appear in any labelled or unlabelled form.
    struct Case {
        const char* Name;
        MetricsState State;
        std::string Site;
        std::vector<std::string> Present; // whole lines
        std::vector<std::string> Absent;  // series names
    };
    // A default-built state, as before any check: only the four counters appear, all at 0. With an
    // empty site, no site label is written at all.
    MetricsState none;

    MetricsState latched = ReadState();
    latched.Tture0 = 12.25;
    latched.Latched = true;
    latched.Cause = "Tture0";

    MetricsState failing = ReadState();
    // One read and six failures. HaveReading stays true from ReadState, so the text must still
    // show the last reading, 21.5.
    failing.Checks = {1, 6, 0, 0};
    failing.FailedChecks = 6;
    failing.Latched = true;
    failing.Cause = "Failed reads";

    MetricsState noLimit = ReadState();
    // Clearing HaveReading must drop tture0, onoff0 and the read time, and NoOnOff0Limit must drop
    // the limit. The trigger and the latch flag are still written.
    noLimit.HaveReading = false;
    noLimit.OnOff0Limit = kel::NoOnOff0Limit;
    noLimit.TriggerTture = "18x"; // used as the conversion leaves it: 18

    MetricsState oddCause = ReadState();
    oddCause.Latched = true;
    oddCause.Cause = "a\"b\\c\nd";

    // In the site case, the single byte 0xE9 is expected as the two UTF-8 bytes C3 A9, while the
    // quotes, backslash and line feed are escaped as for the cause.
    const std::vector<Case> cases = {
        {"before any check: counters only, no site label",
         none,
         "",
         {"kelvane_checks_total{outcome=\"read\"} 0", "kelvane_checks_total{outcome=\"not_evaluated\"} 0"},
         {"kelvane_tture0", "kelvane_onoff0", "kelvane_last_read_timestamp_seconds", "kelvane_onoff0_limit",
          "kelvane_trigger_tture0", "kelvane_alarm_latched", "kelvane_failed_checks",
          "kelvane_same_data_seen"}},
        {"latched by a cold page",
         latched,
         "North",
         {"kelvane_tture0{site=\"North\"} 12.25", "kelvane_alarm_latched{site=\"North\",cause=\"Tture0\"} 1"},
         {}},
        {"failed reads keep the last reading",
         failing,
         "North",
         {"kelvane_tture0{site=\"North\"} 21.5", "kelvane_failed_checks{site=\"North\"} 6",
          "kelvane_checks_total{site=\"North\",outcome=\"failed\"} 6",
          "kelvane_alarm_latched{site=\"North\",cause=\"Failed reads\"} 1"},
         {}},
        {"no reading and no limit yet",
         noLimit,
         "",
         {"kelvane_trigger_tture0 18", "kelvane_alarm_latched{cause=\"\"} 0"},
         {"kelvane_tture0", "kelvane_onoff0", "kelvane_onoff0_limit", "kelvane_last_read_timestamp_seconds"}},
        {"site with quote, backslash, line feed and an 8-bit letter",
         ReadState(),
         "Caf\xE9 \"A\"\\1\n2",
         {"kelvane_tture0{site=\"Caf\xC3\xA9 \\\"A\\\"\\\\1\\n2\"} 21.5"},
         {}},
        {"cause with quote, backslash and line feed",
         oddCause,
         "",
         {"kelvane_alarm_latched{cause=\"a\\\"b\\\\c\\nd\"} 1"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each text is checked line by line for Present, series by series for Absent, and then as
        // a whole by promtool.
        const std::string text = kel::ExpositionText(c.State, c.Site);
        for (const std::string& line : c.Present) {
            EXPECT_TRUE(HasLine(text, line)) << "missing: " << line << "\n" << text;
        }
        for (const std::string& name : c.Absent) {
            EXPECT_FALSE(HasSeries(text, name)) << "present: " << name << "\n" << text;
        }
        ExpectPromtoolAccepts(text);
    }
}

// Would catch a value written in a form the scrapers cannot parse (a locale's comma, "inf",
// lost precision).
TEST(ExpositionText, SampleValues) {
    struct Case {
        double Value;
        const char* Expected;
    };
    // 0.1 must print without the digits of its binary error, yet 1765700000.125 must keep all
    // thirteen significant digits. A fixed six-digit %g would give 1.7657e+09 for it. NaN and the
    // infinities use the format's own spellings.
    const std::vector<Case> cases = {
        {21.5, "21.5"},
        {-999, "-999"},
        {0.1, "0.1"},
        {1e20, "1e+20"},
        {1765700000.125, "1765700000.125"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(c.Expected, kel::FormatSampleValue(c.Value));
    }
}

// Would catch counters that forget an outcome, a reading lost on a failed check, or a read time
// stamped by checks that read nothing.
TEST(MetricsRecorder, FoldsRecords) {
    // now is captured by reference, so setting it before each Add sets the clock the recorder
    // reads for that record.
    double now = 1000;
    kel::MetricsRecorder rec([&now] { return now; });
    EXPECT_FALSE(rec.State().HaveCheck);

    CheckRecord read;
    read.Outcome = CheckOutcome::Read;
    read.HaveReading = true;
    read.Tture0 = 19.5;
    read.OnOff0 = 7;
    read.OnOff0Limit = 12;
    read.TriggerTture = "18";
    rec.Add(read);

    // The failed record carries no reading. The later expectations of Tture0 19.5 and a read time
    // of 1000 show that failed, busy and not-evaluated records neither clear the reading nor stamp
    // the read time.
    now = 2000;
    CheckRecord failed;
    failed.Outcome = CheckOutcome::Failed;
    failed.FailedChecks = 1;
    failed.OnOff0Limit = 12;
    failed.TriggerTture = "18";
    rec.Add(failed);

    CheckRecord busy = failed;
    busy.Outcome = CheckOutcome::Busy;
    rec.Add(busy);
    CheckRecord notEvaluated = failed;
    notEvaluated.Outcome = CheckOutcome::NotEvaluated;
    notEvaluated.Latched = true;
    notEvaluated.Cause = "Failed reads";
    notEvaluated.FailedChecks = 6;
    rec.Add(notEvaluated);

    const MetricsState& s = rec.State();
    // Each outcome was added once, so each counter holds 1, in the order read, failed, busy, not
    // evaluated.
    EXPECT_EQ((std::array<uint64_t, 4>{1, 1, 1, 1}), s.Checks);
    EXPECT_TRUE(s.HaveReading);
    EXPECT_EQ(19.5, s.Tture0);
    EXPECT_EQ(7, s.OnOff0);
    EXPECT_EQ(1000, s.LastReadUnixTime);
    // The latch, its cause and the failed-check count follow the latest record, here the
    // not-evaluated one.
    EXPECT_TRUE(s.Latched);
    EXPECT_EQ("Failed reads", s.Cause);
    EXPECT_EQ(6, s.FailedChecks);

    // Cleared latch: the cause goes with it even if a record carried one.
    CheckRecord cleared = read;
    // This is a copy of the read record, with the latch off but a cause still set. The state must
    // drop the cause, and because it is a Read, the read time moves to 3000.
    cleared.Latched = false;
    cleared.Cause = "Tture0";
    now = 3000;
    rec.Add(cleared);
    EXPECT_FALSE(rec.State().Latched);
    EXPECT_EQ("", rec.State().Cause);
    EXPECT_EQ(3000, rec.State().LastReadUnixTime);
}

// Would catch an endpoint switched on by default, a bad port taken silently, a host name sent to
// a name service, or the default address not being loopback.
TEST(MetricsSettings, FromTheKelvaneSection) {
    // ErrorStart is compared as a prefix, so detail after it in the message does not matter.
    struct Case {
        const char* Name;
        std::string Ini;
        bool On;
        std::string Address;
        uint16_t Port;
        bool Written;
        std::string Site;
        std::string ErrorStart; // "" when no error
    };
    const std::vector<Case> cases = {
        {"no section: off", "[Data]\r\nURL=http://x/\r\n", false, "127.0.0.1", 0, false, "", ""},
        {"port 0: off", "[Kelvane]\r\nMetricsPort=0\r\nMetricsBind=0.0.0.0\r\n", false, "127.0.0.1", 0, false,
         "", ""},
        {"empty port: off", "[Kelvane]\r\nMetricsPort=\r\n", false, "127.0.0.1", 0, false, "", ""},
        {"port only: loopback", "[Kelvane]\r\nMetricsPort=9464\r\nMetricsSite=Tower 3\r\n", true, "127.0.0.1",
         9464, false, "Tower 3", ""},
        {"section name in any case", "[kelvane]\r\nmetricsport=9464\r\n", true, "127.0.0.1", 9464, false, "",
         ""},
        {"IPv6 loopback", "[Kelvane]\r\nMetricsPort=9464\r\nMetricsBind=::1\r\n", true, "::1", 9464, true, "",
         ""},
        {"any address, written", "[Kelvane]\r\nMetricsPort=9464\r\nMetricsBind=0.0.0.0\r\n", true, "0.0.0.0",
         9464, true, "", ""},
        {"empty bind: default", "[Kelvane]\r\nMetricsPort=9464\r\nMetricsBind=\r\n", true, "127.0.0.1", 9464,
         false, "", ""},
        {"port not a number", "[Kelvane]\r\nMetricsPort=94x\r\n", false, "127.0.0.1", 0, false, "",
         "Metrics endpoint not started: MetricsPort \"94x\""},
        {"port too large", "[Kelvane]\r\nMetricsPort=65536\r\n", false, "127.0.0.1", 0, false, "",
         "Metrics endpoint not started: MetricsPort \"65536\""},
        {"port negative", "[Kelvane]\r\nMetricsPort=-1\r\n", false, "127.0.0.1", 0, false, "",
         "Metrics endpoint not started: MetricsPort \"-1\""},
        {"host name", "[Kelvane]\r\nMetricsPort=9464\r\nMetricsBind=localhost\r\n", false, "localhost", 9464,
         true, "", "Metrics endpoint not started: MetricsBind \"localhost\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const kel::KelvaneSettingsRead own = kel::ReadKelvaneSettings(kel::IniFile::FromBytes(c.Ini));
        const kel::MetricsSettings s =
            kel::MetricsSettingsFrom(own.Values.MetricsPort, own.Values.MetricsBind, own.Values.MetricsSite);
        // The reader's first problem, if any, comes before MetricsSettingsFrom's own error, so
        // either step may report a bad port as long as the message starts the same way.
        const std::string error = own.Problems.empty() ? s.Error : own.Problems.front();
        EXPECT_EQ(c.On, s.Endpoint.On);
        EXPECT_EQ(c.Address, s.Endpoint.Address);
        EXPECT_EQ(c.Port, s.Endpoint.Port);
        EXPECT_EQ(c.Written, s.Endpoint.AddressWritten);
        EXPECT_EQ(c.Site, s.Endpoint.Site);
        EXPECT_EQ(c.ErrorStart, error.substr(0, c.ErrorStart.size())) << error;
        // An empty ErrorStart makes the prefix check above pass trivially, so this check is the
        // one that demands no error at all.
        EXPECT_EQ(c.ErrorStart.empty(), error.empty()) << error;
    }
}

// Would catch an address other machines can reach being used without the operator having
// written it, or a loopback form taken for a public one.
TEST(MetricsSettings, BindRefusedWhenNotLoopbackAndNotWritten) {
    struct Case {
        const char* Address;
        bool Written;
        bool Refused;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", false, false},
        {"127.1.2.3", false, false},
        {"::1", false, false},
        {"::ffff:127.0.0.1", false, false},
        {"0.0.0.0", false, true},
        {"192.168.1.5", false, true},
        {"::", false, true},
        {"::ffff:10.0.0.1", false, true},
        {"128.0.0.1", false, true},
        {"0.0.0.0", true, false},
        {"10.0.0.1", true, false},
        {"localhost", true, true},
        {"", false, true},
        {"127.0.0.1 ", true, true},
        {"fe80::1%eth0", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Address) + (c.Written ? " written" : " not written"));
        // An empty refusal means the address may be bound.
        const std::string refusal = kel::BindRefusal(c.Address, c.Written);
        EXPECT_EQ(c.Refused, !refusal.empty()) << refusal;
    }
    // The full message names the address and says where it must be written for a non-loopback bind
    // to be used.
    EXPECT_EQ(
        "Metrics endpoint not started: 0.0.0.0 is not a loopback address, and an address other machines can "
        "reach is used only when written in MetricsBind in [Kelvane].",
        kel::BindRefusal("0.0.0.0", false));
}

} // namespace
