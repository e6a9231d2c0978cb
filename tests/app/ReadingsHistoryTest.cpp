#include "app/history/ReadingsHistory.h"
#include "app/hub/EventHub.h"
#include "common/DateTime.h"
#include "history/FileNames.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A desk's readings log in a folder of its own, the wall clock moved by hand; the monitor's
// clock (the record's time) is steady and never jumps.
class StampedLog : public ::testing::Test {
protected:
    void Make(bool wallClock) {
        kel::ReadingsHistorySeams s;
        s.Folder = Dir.path().toStdString();
        s.UtcOffsetMinutes = [](double local) {
            // Berlin in 2028: summer time from 26 March 02:00 to 29 October 03:00.
            return local >= kel::EncodeDateTime(2028, 3, 26, 2) && local < kel::EncodeDateTime(2028, 10, 29, 3)
                       ? 120
                       : 60;
        };
        s.ErrorLine = [this](const std::string& line) { Errors.push_back(line); };
        if (wallClock) {
            s.LocalNow = [this] { return Wall; };
        }
        History = std::make_unique<kel::ReadingsHistory>(Hub, s);
    }
    void Check(double monitorTime) {
        kel::CheckRecord r;
        r.Time = monitorTime;
        Hub.Check.Publish(r);
    }
    std::vector<std::string> Stamps() {
        std::ifstream in((Dir.path() + "/").toStdString() + std::string(kel::history::ReadingsLogName));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("time,", 0) != 0) {
                out.push_back(line.substr(0, line.find(',')));
            }
        }
        return out;
    }

    QTemporaryDir Dir;
    kel::EventHub Hub;
    std::unique_ptr<kel::ReadingsHistory> History;
    std::vector<std::string> Errors;
    double Wall = kel::EncodeDateTime(2028, 3, 26, 1, 59, 30);
};

// Would catch lines stamped with the monitor's steady clock: after the change to summer time the
// log would go on in winter time (and after a sleep or a clock that was set, at the wrong time).
TEST_F(StampedLog, LinesCarryTheWallClockAcrossSummerTime) {
    ASSERT_TRUE(Dir.isValid());
    Make(true);
    const double steady = kel::EncodeDateTime(2028, 3, 26, 1, 59, 30);
    Check(steady);
    Wall = kel::EncodeDateTime(2028, 3, 26, 3, 0, 30); // a minute later, the clock put forward
    Check(steady + 1.0 / 1440);
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"2028-03-26T01:59:30+01:00", "2028-03-26T03:00:30+02:00"}));
    EXPECT_TRUE(Errors.empty());
}

// Would catch a clock set two years ahead going unnoticed (the steady clock never jumps) or
// reported at every check after it instead of once.
TEST_F(StampedLog, AClockSetAheadIsReportedOnce) {
    ASSERT_TRUE(Dir.isValid());
    Make(true);
    const double steady = kel::EncodeDateTime(2028, 3, 26, 1, 59, 30);
    Check(steady);
    Wall = kel::EncodeDateTime(2030, 3, 26, 1, 59, 30);
    Check(steady);
    Check(steady);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("the clock was set forward"), std::string::npos) << Errors[0];
}

// Would catch a desk without a wall clock (the tests' desks, driven by a fake monitor clock)
// stamping its lines with anything but the check's own time.
TEST_F(StampedLog, WithoutAWallClockTheChecksOwnTimeIsUsed) {
    ASSERT_TRUE(Dir.isValid());
    Make(false);
    Check(kel::EncodeDateTime(2027, 1, 31, 23, 59, 0));
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"2027-01-31T23:59:00+01:00"}));
}

} // namespace
