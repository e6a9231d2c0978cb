/*
 * Turns check records into a MetricsState and writes that state as exposition text for a metrics
 * scraper. MetricsRecorder keeps the running state: Add folds in each check's outcome and monitor
 * fields, AddBeep counts beeps. ExpositionText reads a finished state through the Exposition
 * helper, which adds the site label to every sample. Gauges with no value yet are left out, while
 * the counters are always written.
 */
#include "Metrics.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace kel {

MetricsRecorder::MetricsRecorder(std::function<double()> unixNow) : UnixNow(std::move(unixNow)) {}

void MetricsRecorder::Add(const CheckRecord& record) {
    const auto index = static_cast<size_t>(record.Outcome);
    // An outcome value beyond the array is not counted, but the rest of the record is still taken.
    if (index < Current.Checks.size()) {
        ++Current.Checks[index];
    }
    Current.HaveCheck = true;
    Current.OnOff0Limit = record.OnOff0Limit;
    Current.TriggerTture = record.TriggerTture;
    Current.Latched = record.Latched;
    // The cause is kept only while latched, so an unlatched state exports an empty cause label.
    Current.Cause = record.Latched ? record.Cause : std::string();
    Current.FailedChecks = record.FailedChecks;
    Current.SameDataSeenCount = record.SameDataSeenCount;
    // A check without a reading leaves the last reading and its time as they were.
    if (record.HaveReading) {
        Current.HaveReading = true;
        Current.Tture0 = record.Tture0;
        Current.OnOff0 = record.OnOff0;
        // The time is taken now, when the record arrives, not from the record.
        Current.LastReadUnixTime = UnixNow();
    }
}

double SystemUnixTime() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string EscapeLabelValue(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // Only backslash, double quote and line feed are escaped; other bytes, control characters
        // included, pass as they are.
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string FormatSampleValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    char buf[64];
    // to_chars without a format gives the shortest text that reads back to the same double; 64
    // bytes hold any such form.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

namespace {

class Exposition {
public:
    explicit Exposition(std::string_view site) {
        // With an empty site no label is made, and samples then carry only their own labels.
        if (!site.empty()) {
            SiteLabel = "site=\"" + EscapeLabelValue(AnsiToUtf8(site)) + "\"";
        }
    }

    void Family(const char* name, const char* type, const char* help) {
        Text += "# HELP ";
        Text += name;
        Text += ' ';
        Text += help;
        Text += "\n# TYPE ";
        Text += name;
        Text += ' ';
        Text += type;
        Text += '\n';
    }

    // labels: already formatted name="value" pairs joined by commas, or empty.
    void Sample(const char* name, const std::string& labels, const std::string& value) {
        Text += name;
        std::string all = SiteLabel;
        if (!labels.empty()) {
            // The comma is added only when a site label is already there, so labels never start
            // with one.
            all += all.empty() ? "" : ",";
            all += labels;
        }
        if (!all.empty()) {
            Text += '{';
            Text += all;
            Text += '}';
        }
        Text += ' ';
        Text += value;
        Text += '\n';
    }

    // A gauge family with a single unlabelled sample.
    void Gauge(const char* name, const char* help, const std::string& value) {
        Family(name, "gauge", help);
        Sample(name, "", value);
    }

    std::string Text;

private:
    std::string SiteLabel;
};

std::string Int(int64_t v) {
    return IntToStr(v);
}

} // namespace

std::string ExpositionText(const MetricsState& s, std::string_view site) {
    Exposition e(site);

    e.Family("kelvane_checks_total", "counter", "Checks since the program started, by what each came to.");
    // All four outcomes are written even at zero, so each series exists from the first scrape.
    for (const CheckOutcome o :
         {CheckOutcome::Read, CheckOutcome::Failed, CheckOutcome::Busy, CheckOutcome::NotEvaluated}) {
        e.Sample("kelvane_checks_total", "outcome=\"" + EscapeLabelValue(OutcomeName(o)) + "\"",
                 std::to_string(s.Checks[static_cast<size_t>(o)]));
    }

    e.Family("kelvane_beeps_total", "counter",
             "Beeps since the program started: a latched alarm's within the sounding hours, and Test Beep.");
    // The beep counter is written even before any check.
    e.Sample("kelvane_beeps_total", "", std::to_string(s.Beeps));

    if (s.HaveReading) {
        e.Gauge("kelvane_tture0", "Latest Tture0 temperature read from the page.",
                FormatSampleValue(s.Tture0));
        e.Gauge("kelvane_onoff0", "Latest OnOff0 counter read from the page.", Int(s.OnOff0));
        e.Gauge("kelvane_last_read_timestamp_seconds",
                "Time of the latest check that read a usable page, in seconds since 1970-01-01 UTC.",
                FormatSampleValue(s.LastReadUnixTime));
    }

    if (s.HaveCheck) {
        // NoOnOff0Limit marks no limit, and that gauge is then left out rather than exported as
        // the sentinel.
        if (s.OnOff0Limit != NoOnOff0Limit) {
            e.Gauge("kelvane_onoff0_limit", "The OnOff0 counter's current creeping limit.",
                    Int(s.OnOff0Limit));
        }
        // The value the evaluation compares with: a text that is not a number is used as the
        // conversion leaves it, there and here alike.
        e.Gauge("kelvane_trigger_tture0", "Tture0 at or below which the alarm goes on.",
                FormatSampleValue(StrToFloatStrict(s.TriggerTture).Value));
        e.Family("kelvane_alarm_latched", "gauge",
                 "1 while the alarm is latched, else 0; cause tells what latched it.");
        e.Sample("kelvane_alarm_latched", "cause=\"" + EscapeLabelValue(AnsiToUtf8(s.Cause)) + "\"",
                 s.Latched ? "1" : "0");
        e.Gauge("kelvane_failed_checks", "Checks in a row that have not produced a usable page.",
                Int(s.FailedChecks));
        e.Gauge("kelvane_same_data_seen",
                "Checks in a row whose page came back with an unchanged freshness line.",
                Int(s.SameDataSeenCount));
    }
    return e.Text;
}

} // namespace kel
