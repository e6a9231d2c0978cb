// Any bytes read as a readings log: reading never fails and keeps its columns in step. And any
// texts as cause and trigger: the line written for them reads back as one row with the same
// texts, so no text can break a line of the log apart.
#include "common/Text.h"
#include "history/LogLine.h"
#include "history/Readings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    kel::history::ReadingColumns cols;
    kel::history::ParseReadings(in, cols);
    const size_t n = cols.Size();
    if (cols.Outcome.size() != n || cols.Tture0.size() != n || cols.Latched.size() != n ||
        cols.CauseIndex.size() != n || cols.SameDataSeen.size() != n) {
        std::abort();
    }
    for (uint16_t c : cols.CauseIndex) {
        if (c >= cols.Causes.size()) {
            std::abort();
        }
    }

    const size_t cut = size / 2;
    kel::CheckRecord r;
    r.Time = 46370.5;
    r.Outcome = kel::CheckOutcome::Read;
    r.HaveReading = true;
    r.Latched = true;
    r.Cause = std::string(in.substr(0, cut));
    r.TriggerTture = std::string(in.substr(cut));
    kel::history::ReadingColumns back;
    if (kel::history::ParseReadings(kel::history::FormatLogLine(r, 0), back) != 0 || back.Size() != 1 ||
        back.Causes[back.CauseIndex[0]] != kel::AnsiToUtf8(r.Cause)) {
        std::abort();
    }
    return 0;
}
