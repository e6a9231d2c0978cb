#include "app/history/ReadingsHistory.h"
#include "app/hub/EventHub.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Milliseconds since 1970 of a UTC date and time.
int64_t UtcMs(int year, int month, int day, int hour, int minute, int second = 0) {
    return ((kel::DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + second * 1000;
}

// A desk's readings log in a folder of its own (the test runs with TZ=Europe/Berlin), the wall
// clock moved by hand; the monitor's clock (the record's time) is steady and never jumps.
class StampedLog : public ::testing::Test {
protected:
    void Make(bool wallClock) {
        kel::ReadingsHistorySeams s;
        s.Folder = Dir.path().toStdString();
        s.UtcOffsetMinutes = [](double) { return 60; };
        s.ErrorLine = [this](const std::string& line) { Errors.push_back(line); };
        if (wallClock) {
            s.WallClockMs = [this] { return Wall; };
        }
        History = std::make_unique<kel::ReadingsHistory>(Hub, s);
    }
    void Check() {
        kel::CheckRecord r;
        r.Time = Steady;
        Steady += 1.0 / 1440;
        Hub.Check.Publish(r);
    }
    // The time stamps of every file of the log: the month files first, then the live file.
    std::vector<std::string> Stamps() {
        std::vector<std::string> out;
        for (const QString& name :
             QDir(Dir.path()).entryList({QStringLiteral("kelvane-readings*.csv")}, QDir::Files, QDir::Name)) {
            std::ifstream in(Dir.filePath(name).toStdString());
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("time,", 0) != 0) {
                    out.push_back(line.substr(0, line.find(',')));
                }
            }
        }
        return out;
    }

    QTemporaryDir Dir;
    kel::EventHub Hub;
    std::unique_ptr<kel::ReadingsHistory> History;
    std::vector<std::string> Errors;
    double Steady = kel::EncodeDateTime(2028, 10, 29, 1, 30);
    int64_t Wall = 0;
};

// Would catch lines stamped with the monitor's steady clock (after a change of summer time, a
// sleep or a clock that was set the log would go on at the wrong time), and the offset guessed
// from the local time alone: in the hour that repeats at the end of summer time each line must
// keep the offset of its own instant.
TEST_F(StampedLog, LinesCarryTheWallClockAndItsOffset) {
    ASSERT_TRUE(Dir.isValid());
    Make(true);
    Wall = UtcMs(2028, 10, 29, 0, 30); // 02:30 summer time
    Check();
    Wall = UtcMs(2028, 10, 29, 1, 30); // 02:30 again, winter time
    Check();
    Wall = UtcMs(2028, 3, 26, 1, 0, 15); // 03:00:15 summer time, the clock set back
    Check();
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"2028-10-29T02:30:00+02:00", "2028-10-29T02:30:00+01:00",
                                                  "2028-03-26T03:00:15+02:00"}));
}

// Would catch a clock set two years ahead going unnoticed (the steady clock never jumps) or
// reported at every check after it instead of once.
TEST_F(StampedLog, AClockSetAheadIsReportedOnce) {
    ASSERT_TRUE(Dir.isValid());
    Make(true);
    Wall = UtcMs(2028, 3, 1, 12, 0);
    Check();
    Wall = UtcMs(2030, 3, 1, 12, 0);
    Check();
    Check();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("the clock was set forward"), std::string::npos) << Errors[0];
}

// Would catch a desk without a wall clock (the tests' desks, driven by a fake monitor clock)
// stamping its lines with anything but the check's own time and the zone's offset for it.
TEST_F(StampedLog, WithoutAWallClockTheChecksOwnTimeIsUsed) {
    ASSERT_TRUE(Dir.isValid());
    Make(false);
    Check();
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"2028-10-29T01:30:00+01:00"}));
}

} // namespace
