#include "check/SettingsApply.h"

#include "TempDir.h"
#include "monitor/Monitor.h"
#include "settings/IniFile.h"
#include "testsupport/Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace kel {
namespace {

using test::FakeFormView;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string InvalidHours =
    "The alarm mute values in your ini file were invalid and have been overridden, "
    "setting the alarm to un-muted all day and night.";
const std::string CreepMessage =
    "You must only put numbers here. Value will be set to zero; you can try again. "
    "(Add a digit before you delete the zero.)";

std::string Fixture(const std::string& name) {
    return ReadBytes(std::string(KELVANE_FIXTURES) + "/ini/" + name);
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
}

// The main window just after its creation step, with the monitor wired to its boxes' events as
// the real window wires it, and a settings file in a folder of its own.
struct Rig {
    Rig() {
        View.OnClick[Ctl::cbTture0] = [this] { Mon.cbTture0Click(); };
        View.OnClick[Ctl::cbOnOff0] = [this] { Mon.cbOnOff0Click(); };
        View.OnChange[Ctl::eOnOff0LimitCreepPerMin] = [this] { Mon.eOnOff0LimitCreepPerMinChange(); };
        View.SetItemIndex(Ctl::cbDataSourceType, 0);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void Load(const std::optional<std::string>& fileIn) {
        if (fileIn) {
            WriteBytes(File, *fileIn);
        }
        LoadSettings(File, View, Mon, Notices, Session);
    }
    std::string Save() {
        EXPECT_TRUE(SaveSettings(File, View, Mon, Session));
        return ReadBytes(File);
    }

    TempDir Dir;
    FakeFormView View;
    test::FakeClock Clock;
    test::RecordingSounder Sounder;
    test::RecordingNotices Notices;
    Monitor Mon{View, Clock, Sounder, Notices};
    SettingsSession Session;
    std::filesystem::path File = Dir.Path / IniFileNameDefault;
};

// Catches any default of the table taken wrongly, a missed step of the load (timer, hours,
// indicators, the creep handler), a save that writes keys out of order or from the wrong source,
// or a write-out that differs by a byte.
TEST(SettingsLoad, StartWithoutFileTakesEveryDefaultAndSavesThe28LineFile) {
    Rig r;
    r.Load(std::nullopt);
    EXPECT_EQ((Bounds{179, 89, 666, 589}), r.View.WindowBounds());
    EXPECT_EQ("", r.View.Text(Ctl::URLEdit));
    EXPECT_EQ("", r.View.Text(Ctl::ProxyHostEdit));
    EXPECT_EQ("80", r.View.Text(Ctl::ProxyPortEdit));
    EXPECT_EQ("", r.View.Text(Ctl::DataEdit));
    EXPECT_EQ("", r.View.Text(Ctl::DateTimeEdit));
    EXPECT_EQ("text/plain", r.View.Text(Ctl::PostContentTypeEdit));
    EXPECT_EQ(0, r.View.ItemIndex(Ctl::HttpVersionComboBox));
    EXPECT_FALSE(r.View.Checked(Ctl::DisplayHeaderCheckBox));
    EXPECT_EQ(15, r.Mon.State.MinsBetweenFetches);
    EXPECT_EQ("15", r.View.Text(Ctl::eMinsBetweenFetches));
    EXPECT_EQ(900000, r.View.Interval(Ctl::tiTimeBetwChecks));
    EXPECT_EQ("40", r.View.Text(Ctl::eTriggerTture));
    EXPECT_EQ(8, r.Mon.State.AlrmSoundFrmHr);
    EXPECT_EQ(18, r.Mon.State.AlrmSoundToHr);
    EXPECT_EQ("08", r.View.Text(Ctl::cbAlrmSoundFrm));
    EXPECT_EQ("18", r.View.Text(Ctl::cbAlrmSoundTo));
    EXPECT_TRUE(r.View.Checked(Ctl::cbTture0));
    EXPECT_TRUE(r.View.Checked(Ctl::cbOnOff0));
    EXPECT_EQ(Colour::Teal, r.View.BrushColour(Ctl::cbTture0));
    EXPECT_EQ(Colour::ButtonFace, r.View.BrushColour(Ctl::shTture0));
    EXPECT_EQ(Colour::ButtonFace, r.View.BrushColour(Ctl::shOnOff0));
    EXPECT_EQ(0, r.View.ItemIndex(Ctl::cbDataSourceType));
    EXPECT_EQ("0", r.View.Text(Ctl::eOnOff0LimitCreepPerMin));
    EXPECT_EQ(0, r.Mon.State.OnOff0LimitCreepPerMin);
    EXPECT_THAT(r.Notices.Shown, IsEmpty());
    EXPECT_FALSE(r.Session.LoadFailed);

    const std::string saved = r.Save();
    EXPECT_EQ(Fixture("default-start.saved.ini"), saved);
    EXPECT_EQ(28u, Lines(saved).size());
}

struct GeometryCase {
    const char* Name;
    int ScreenW, ScreenH;
    std::string FileIn;
    Bounds Expected;
};

// Catches a centring that rounds instead of truncating toward zero, uses the size before the
// stored one, or ignores stored values.
TEST(SettingsLoad, WindowGeometry) {
    const std::vector<GeometryCase> cases = {
        {"window taller than the screen: negative top", 1024, 480, "", Bounds{179, -54, 666, 589}},
        {"odd difference truncated", 1025, 769, "", Bounds{179, 90, 666, 589}},
        {"centred with the stored size", 1024, 768, "[WindowMain]\r\nWidth=800\r\nHeight=600\r\n",
         Bounds{112, 84, 800, 600}},
        {"all four stored", 1024, 768, "[windowmain]\r\ntop=-5\r\nLEFT=$10\r\nWidth=300\r\nHeight=200\r\n",
         Bounds{16, -5, 300, 200}},
        {"a stored size that does not convert keeps the window's", 1024, 768,
         "[WindowMain]\r\nWidth=wide\r\nHeight=\r\n", Bounds{179, 89, 666, 589}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig r;
        r.View.ScreenW = c.ScreenW;
        r.View.ScreenH = c.ScreenH;
        r.Load(c.FileIn);
        EXPECT_EQ(c.Expected, r.View.WindowBounds());
        const auto saved = Lines(r.Save());
        EXPECT_THAT(saved, Contains("Top=" + std::to_string(c.Expected.Top)));
        EXPECT_THAT(saved, Contains("Left=" + std::to_string(c.Expected.Left)));
    }
}

struct FixtureCase {
    const char* Name;
    const char* FileIn; // nullptr: no file
    const char* FileOut;
    std::string Url;
};

// Catches a reading or writing rule broken on a whole file: header and key letter case, blanks,
// comments, repeated keys, encodings, and load and save disagreeing on any key.
TEST(SettingsLoadSave, FileInWindowFileOut) {
    const std::vector<FixtureCase> cases = {
        {"no file", nullptr, "default-start.saved.ini", ""},
        {"lower-case [ data ] section with \" url = x \"", "lower-case-data.ini", "lower-case-data.saved.ini",
         "http://harvest.invalid/status.htm"},
        {"two URL lines: the later is read and replaced", "two-url.ini", "two-url.saved.ini",
         "http://second.invalid/"},
        {"UTF-8 with a mark, written back in the code page", "utf8-bom.ini", "utf8-bom.saved.ini",
         "http://caf\xE9.invalid/"},
        {"UTF-16 LE with a mark", "utf16le-bom.ini", "utf16le-bom.saved.ini", "http://caf\xE9.invalid/\x80?"},
        {"every key stored: the save gives the same bytes", "full-custom.ini", "full-custom.ini",
         "http://harvest.invalid/nk60.htm"},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig r;
        r.Load(c.FileIn ? std::optional<std::string>(Fixture(c.FileIn)) : std::nullopt);
        EXPECT_EQ(c.Url, r.View.Text(Ctl::URLEdit));
        EXPECT_EQ(Fixture(c.FileOut), r.Save());
    }
}

// Catches a stored value that reaches the wrong control, or a state that is not taken from the
// file (each value here differs from both the layout and the default).
TEST(SettingsLoad, EveryStoredValueReachesItsControl) {
    Rig r;
    r.Load(Fixture("full-custom.ini"));
    EXPECT_EQ((Bounds{-30, 12, 800, 640}), r.View.WindowBounds());
    EXPECT_EQ("proxy.invalid", r.View.Text(Ctl::ProxyHostEdit));
    EXPECT_EQ("3128", r.View.Text(Ctl::ProxyPortEdit));
    EXPECT_EQ("some data", r.View.Text(Ctl::DataEdit));
    EXPECT_EQ("Thu, 01 Jan 2026 00:00:00 GMT", r.View.Text(Ctl::DateTimeEdit));
    EXPECT_EQ("text/html", r.View.Text(Ctl::PostContentTypeEdit));
    EXPECT_EQ(1, r.View.ItemIndex(Ctl::HttpVersionComboBox));
    EXPECT_TRUE(r.View.Checked(Ctl::DisplayHeaderCheckBox));
    EXPECT_EQ(7, r.Mon.State.MinsBetweenFetches);
    EXPECT_EQ("7", r.View.Text(Ctl::eMinsBetweenFetches));
    EXPECT_EQ(420000, r.View.Interval(Ctl::tiTimeBetwChecks));
    EXPECT_EQ("38.5", r.View.Text(Ctl::eTriggerTture));
    EXPECT_EQ(6, r.Mon.State.AlrmSoundFrmHr);
    EXPECT_EQ(22, r.Mon.State.AlrmSoundToHr);
    EXPECT_EQ(6, r.View.ItemIndex(Ctl::cbAlrmSoundFrm));
    EXPECT_EQ(22, r.View.ItemIndex(Ctl::cbAlrmSoundTo));
    EXPECT_FALSE(r.View.Checked(Ctl::cbTture0));
    EXPECT_FALSE(r.View.Checked(Ctl::cbOnOff0));
    EXPECT_EQ(Colour::Red, r.View.BrushColour(Ctl::shTture0));
    EXPECT_EQ(Colour::Red, r.View.BrushColour(Ctl::shOnOff0));
    EXPECT_EQ(1, r.View.ItemIndex(Ctl::cbDataSourceType));
    EXPECT_EQ("4", r.View.Text(Ctl::eOnOff0LimitCreepPerMin));
    EXPECT_EQ(4, r.Mon.State.OnOff0LimitCreepPerMin);
    EXPECT_THAT(r.Notices.Shown, IsEmpty());
}

using Probe = std::function<std::string(Rig&)>;

struct KeyCase {
    const char* Name;
    std::string FileIn;
    Probe What;
    std::string Expected;
    std::string SavedLine;
};

std::string Index(Rig& r, Ctl c) {
    return std::to_string(r.View.ItemIndex(c));
}
std::string Tick(Rig& r, Ctl c) {
    return r.View.Checked(c) ? "ticked" : "unticked";
}

// Catches a key read with the wrong conversion or rule, or saved in a form the next load reads
// otherwise.
TEST(SettingsLoadSave, KeyByKey) {
    const Probe httpVer = [](Rig& r) { return Index(r, Ctl::HttpVersionComboBox); };
    const Probe header = [](Rig& r) { return Tick(r, Ctl::DisplayHeaderCheckBox); };
    const Probe tture0 = [](Rig& r) {
        return Tick(r, Ctl::cbTture0) +
               (r.View.BrushColour(Ctl::shTture0) == Colour::Red ? " red" : " plain");
    };
    const Probe onOff0 = [](Rig& r) {
        return Tick(r, Ctl::cbOnOff0) +
               (r.View.BrushColour(Ctl::shOnOff0) == Colour::Red ? " red" : " plain");
    };
    const Probe port = [](Rig& r) { return r.View.Text(Ctl::ProxyPortEdit); };
    const Probe source = [](Rig& r) { return Index(r, Ctl::cbDataSourceType); };
    const std::string data = "[Data]\r\n";
    const std::string qax = "[QaxAdded]\r\n";
    const std::vector<KeyCase> cases = {
        {"HttpVer 1", data + "HttpVer=1", httpVer, "1", "HttpVer=1"},
        {"HttpVer $1", data + "HttpVer=$1", httpVer, "1", "HttpVer=1"},
        {"HttpVer 0x1", data + "HttpVer=0x1", httpVer, "1", "HttpVer=1"},
        {"HttpVer with blanks", data + " HttpVer = 1 ", httpVer, "1", "HttpVer=1"},
        {"HttpVer 1.1", data + "HttpVer=1.1", httpVer, "0", "HttpVer=0"},
        {"HttpVer word", data + "HttpVer=one", httpVer, "0", "HttpVer=0"},
        {"HttpVer empty", data + "HttpVer=", httpVer, "0", "HttpVer=0"},
        {"HttpVer 7 selects none, saved -1", data + "HttpVer=7", httpVer, "-1", "HttpVer=-1"},
        {"HttpVer -1 selects none", data + "HttpVer=-1", httpVer, "-1", "HttpVer=-1"},
        {"DisplayHeader 2", data + "DisplayHeader=2", header, "ticked", "DisplayHeader=1"},
        {"DisplayHeader 256: lowest 8 bits zero", data + "DisplayHeader=256", header, "unticked",
         "DisplayHeader=0"},
        {"DisplayHeader 257", data + "DisplayHeader=257", header, "ticked", "DisplayHeader=1"},
        {"DisplayHeader -1", data + "DisplayHeader=-1", header, "ticked", "DisplayHeader=1"},
        {"DisplayHeader missing", data, header, "unticked", "DisplayHeader=0"},
        {"MonitorTture0 no", qax + "MonitorTture0=no", tture0, "unticked red", "MonitorTture0=No"},
        {"MonitorTture0 NO", qax + "MonitorTture0=NO", tture0, "unticked red", "MonitorTture0=No"},
        {"MonitorTture0 No", qax + "MonitorTture0=No", tture0, "unticked red", "MonitorTture0=No"},
        {"MonitorTture0 nO with blanks", qax + "MonitorTture0 =  nO ", tture0, "unticked red",
         "MonitorTture0=No"},
        {"MonitorTture0 N", qax + "MonitorTture0=N", tture0, "ticked plain", "MonitorTture0=Yes"},
        {"MonitorTture0 false", qax + "MonitorTture0=false", tture0, "ticked plain", "MonitorTture0=Yes"},
        {"MonitorTture0 0", qax + "MonitorTture0=0", tture0, "ticked plain", "MonitorTture0=Yes"},
        {"MonitorTture0 empty", qax + "MonitorTture0=", tture0, "ticked plain", "MonitorTture0=Yes"},
        {"MonitorTture0 NO.", qax + "MonitorTture0=NO.", tture0, "ticked plain", "MonitorTture0=Yes"},
        {"MonitorOnOff0 no", qax + "MonitorOnOff0=no", onOff0, "unticked red", "MonitorOnOff0=No"},
        {"MonitorOnOff0 empty", qax + "MonitorOnOff0=", onOff0, "ticked plain", "MonitorOnOff0=Yes"},
        {"ProxyPort empty", data + "ProxyPort=", port, "", "ProxyPort="},
        {"ProxyPort missing", data, port, "80", "ProxyPort=80"},
        {"DataSourceTypeIndex 1", qax + "DataSourceTypeIndex=1", source, "1", "DataSourceTypeIndex=1"},
        {"DataSourceTypeIndex 2 selects none", qax + "DataSourceTypeIndex=2", source, "-1",
         "DataSourceTypeIndex=-1"},
        {"DataSourceTypeIndex word keeps the current", qax + "DataSourceTypeIndex=x", source, "0",
         "DataSourceTypeIndex=0"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig r;
        r.Load(c.FileIn);
        EXPECT_EQ(c.Expected, c.What(r));
        EXPECT_THAT(Lines(r.Save()), Contains(c.SavedLine));
        EXPECT_THAT(r.Notices.Shown, IsEmpty());
    }
}

struct HoursCase {
    const char* Name;
    std::string Stored;
    bool Refused;
    int From, To;
};

// Catches invalid sounding hours accepted, valid ones refused, the message missing or changed,
// or the hour boxes left showing the refused values.
TEST(SettingsLoad, SoundingHours) {
    const std::vector<HoursCase> cases = {
        {"20 to 6", "AlrmSoundFrmHr=20\r\nAlrmSoundToHr=6", true, 0, 0},
        {"from 25", "AlrmSoundFrmHr=25\r\nAlrmSoundToHr=25", true, 0, 0},
        {"to 25", "AlrmSoundFrmHr=8\r\nAlrmSoundToHr=25", true, 0, 0},
        {"from -1", "AlrmSoundFrmHr=-1\r\nAlrmSoundToHr=5", true, 0, 0},
        {"8 to 8", "AlrmSoundFrmHr=8\r\nAlrmSoundToHr=8", false, 8, 8},
        {"0 to 24", "AlrmSoundFrmHr=0\r\nAlrmSoundToHr=24", false, 0, 24},
        {"only the start stored, end default 18", "AlrmSoundFrmHr=19", true, 0, 0},
    };
    for (const HoursCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig r;
        r.Load("[QaxAdded]\r\n" + c.Stored + "\r\n");
        if (c.Refused) {
            EXPECT_THAT(r.Notices.Shown, ElementsAre(InvalidHours));
        } else {
            EXPECT_THAT(r.Notices.Shown, IsEmpty());
        }
        EXPECT_EQ(c.From, r.Mon.State.AlrmSoundFrmHr);
        EXPECT_EQ(c.To, r.Mon.State.AlrmSoundToHr);
        EXPECT_EQ(c.From, r.View.ItemIndex(Ctl::cbAlrmSoundFrm));
        EXPECT_EQ(c.To, r.View.ItemIndex(Ctl::cbAlrmSoundTo));
        const auto saved = Lines(r.Save());
        EXPECT_THAT(saved, Contains("AlrmSoundFrmHr=" + std::to_string(c.From)));
        EXPECT_THAT(saved, Contains("AlrmSoundToHr=" + std::to_string(c.To)));
    }
}

struct CreepCase {
    const char* Name;
    std::string FileIn;
    std::string Box;
    int32_t Creep;
    bool Message;
};

// Catches a missing explicit run of the creep handler (a stored 9 equals the layout's text, so
// no change event runs it), a message shown twice, or a bad text kept in the box.
TEST(SettingsLoad, CreepBoxAndItsHandler) {
    const std::vector<CreepCase> cases = {
        {"9, equal to the layout's text", "[QaxAdded]\r\nOnOff0LimitCreep=9\r\n", "9", 9, false},
        {"5", "[QaxAdded]\r\nOnOff0LimitCreep=5\r\n", "5", 5, false},
        {"x", "[QaxAdded]\r\nOnOff0LimitCreep=x\r\n", "0", 0, true},
        {"empty", "[QaxAdded]\r\nOnOff0LimitCreep=\r\n", "0", 0, true},
        {"missing", "", "0", 0, false},
    };
    for (const CreepCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig r;
        r.Load(c.FileIn);
        EXPECT_EQ(c.Box, r.View.Text(Ctl::eOnOff0LimitCreepPerMin));
        EXPECT_EQ(c.Creep, r.Mon.State.OnOff0LimitCreepPerMin);
        if (c.Message) {
            EXPECT_THAT(r.Notices.Shown, ElementsAre(CreepMessage));
        } else {
            EXPECT_THAT(r.Notices.Shown, IsEmpty());
        }
        EXPECT_THAT(Lines(r.Save()), Contains("OnOff0LimitCreep=" + c.Box));
    }
}

// Catches a save that starts from the file as loaded instead of as it is on disk at the close
// (losing an editor's additions), moves what others wrote, keeps comments, or writes the loaded
// values instead of the window's current ones.
TEST(SettingsSave, FileChangedDuringTheRunIsTheBaseOfTheSave) {
    Rig r;
    r.Load("[Data]\r\nURL=http://old.invalid/\r\nProxyHost=p\r\n");
    WriteBytes(r.File, "[Data]\r\nURL=http://old.invalid/\r\n; a comment\r\n\r\nAdded = by editor \r\n"
                       "ProxyHost=p\r\n[Editor]\r\nOwn=kept\r\n");
    r.View.SetText(Ctl::URLEdit, "http://new.invalid/");
    const auto saved = Lines(r.Save());
    EXPECT_THAT(std::vector<std::string>(saved.begin(), saved.begin() + 5),
                ElementsAre("[Data]", "URL=http://new.invalid/", "Added=by editor", "ProxyHost=p",
                            "Qaxnote=\"Data\" section from Gorvel"));
    EXPECT_THAT(saved, Not(Contains("; a comment")));
    const IniFile back = IniFile::FromBytes(ReadBytes(r.File));
    EXPECT_EQ("kept", back.ReadString("Editor", "Own", ""));
    EXPECT_EQ("Editor", back.Sections()[1].Name) << "sections others wrote stay where they were";
}

// Catches an over-long URL loaded whole, or its rest dropped instead of kept as a line.
TEST(SettingsLoadSave, UrlLineLongerThan2048Bytes) {
    Rig r;
    r.Load("[Data]\r\nURL=" + std::string(2044, 'u') + "rest of the line\r\n");
    EXPECT_EQ(std::string(2044, 'u'), r.View.Text(Ctl::URLEdit));
    const auto saved = Lines(r.Save());
    EXPECT_THAT(std::vector<std::string>(saved.begin(), saved.begin() + 3),
                ElementsAre("[Data]", "URL=" + std::string(2044, 'u'), "rest of the line"));
}

// Catches a stored interval whose range-check error ends the load (the later settings would then
// be overwritten with layout values at the close), or an error swallowed instead of reported.
TEST(SettingsLoad, IntervalRangeCheckErrorIsReportedAndTheLoadGoesOn) {
    Rig r;
    const std::string stored = "[QaxAdded]\r\nCheckMerrowindIntMinutes=35792\r\nCauseAlarmTture=55\r\n"
                               "AlrmSoundFrmHr=6\r\nAlrmSoundToHr=20\r\nDataSourceTypeIndex=1\r\n"
                               "MonitorTture0=Yes\r\nMonitorOnOff0=No\r\nOnOff0LimitCreep=3\r\n";
    try {
        r.Load(stored);
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(RangeCheckError, std::string(e.what()));
    }
    EXPECT_FALSE(r.Session.LoadFailed);
    EXPECT_EQ(35792, r.Mon.State.MinsBetweenFetches);
    EXPECT_EQ("35792", r.View.Text(Ctl::eMinsBetweenFetches));
    EXPECT_EQ(300000, r.View.Interval(Ctl::tiTimeBetwChecks)) << "the timer keeps the interval it had";
    EXPECT_EQ("55", r.View.Text(Ctl::eTriggerTture));
    EXPECT_EQ(6, r.View.ItemIndex(Ctl::cbAlrmSoundFrm));
    EXPECT_EQ(20, r.View.ItemIndex(Ctl::cbAlrmSoundTo));
    EXPECT_EQ(1, r.View.ItemIndex(Ctl::cbDataSourceType));
    EXPECT_FALSE(r.View.Checked(Ctl::cbOnOff0));
    EXPECT_EQ(3, r.Mon.State.OnOff0LimitCreepPerMin);

    const std::string saved = r.Save();
    const IniFile back = IniFile::FromBytes(saved);
    for (const char* key : {"CheckMerrowindIntMinutes", "CauseAlarmTture", "AlrmSoundFrmHr", "AlrmSoundToHr",
                            "DataSourceTypeIndex", "MonitorTture0", "MonitorOnOff0", "OnOff0LimitCreep"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(IniFile::FromBytes(stored).ReadString("QaxAdded", key, "?"),
                  back.ReadString("QaxAdded", key, ""));
    }
}

// Catches the largest interval that fits refused along with the first that does not.
TEST(SettingsLoad, Interval35791IsTheLastThatFits) {
    Rig r;
    r.Load("[QaxAdded]\r\nCheckMerrowindIntMinutes=35791\r\n");
    EXPECT_EQ(2147460000, r.View.Interval(Ctl::tiTimeBetwChecks));
}

// Catches a file that could not be read at the load being overwritten at the close with the
// layout's values, which would lose every stored setting.
TEST(SettingsSave, NoSaveAfterALoadThatCouldNotReadTheFile) {
    Rig r;
    std::filesystem::create_directory(r.File);
    try {
        r.Load(std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ("Cannot open file \"" + r.File.string() + "\". Is a directory", std::string(e.what()));
    }
    EXPECT_TRUE(r.Session.LoadFailed);
    EXPECT_EQ("48", r.View.Text(Ctl::eTriggerTture)) << "the window keeps its layout";

    // The file is readable again by the close: it is still not replaced.
    std::filesystem::remove(r.File);
    const std::string stored = "[QaxAdded]\r\nCauseAlarmTture=33\r\n";
    WriteBytes(r.File, stored);
    EXPECT_FALSE(SaveSettings(r.File, r.View, r.Mon, r.Session));
    EXPECT_EQ(stored, ReadBytes(r.File));
}

// Catches a settings file that hangs the start (a FIFO: blocked in the open before any window)
// or eats memory without end (a link to /dev/zero, a huge file), and a save that then replaces
// what stands under the name.
TEST(SettingsLoad, FileThatIsNoPlainFileOrTooLargeIsRefusedAndNotReplaced) {
    const struct {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Plant;
        std::string Reason;
        std::filesystem::file_type Left;
    } cases[] = {
        {"FIFO", [](const std::filesystem::path& f) { ASSERT_EQ(0, ::mkfifo(f.c_str(), 0644)); },
         "Not a regular file", std::filesystem::file_type::fifo},
        {"link to an endless device",
         [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); },
         "Not a regular file", std::filesystem::file_type::symlink},
        {"larger than 1 MiB",
         [](const std::filesystem::path& f) {
             WriteBytes(f, "[Data]\r\nURL=" + std::string(IniFile::MaxFileBytes, 'u') + "\r\n");
         },
         "File too large", std::filesystem::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig r;
        c.Plant(r.File);
        try {
            r.Load(std::nullopt);
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ("Cannot open file \"" + r.File.string() + "\". " + c.Reason, std::string(e.what()));
        }
        EXPECT_TRUE(r.Session.LoadFailed);
        EXPECT_EQ("48", r.View.Text(Ctl::eTriggerTture)) << "the window keeps its layout";
        EXPECT_FALSE(SaveSettings(r.File, r.View, r.Mon, r.Session));
        EXPECT_EQ(c.Left, std::filesystem::symlink_status(r.File).type());
    }
}

// Catches temporary settings files of a save killed before its rename staying for good (each
// holds the address with its password), and a clean-up that removes what is not ours: other
// names, links, folders, or a temporary file of a save under way in another run.
TEST(SettingsLoad, StaleTemporaryFilesOfOursAreRemovedAtLoadAndSave) {
    for (const bool atSave : {false, true}) {
        SCOPED_TRACE(atSave ? "before the save" : "at the load");
        Rig r;
        const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        auto plant = [&](const std::string& name, bool stale) {
            WriteBytes(r.Dir.Path / name, "[Data]\r\nURL=http://op:secret@host/\r\n");
            if (stale) {
                std::filesystem::last_write_time(r.Dir.Path / name, old);
            }
        };
        plant(".Wy3ini.txt.tmp-AbCd1234", true);  // ours, killed: removed
        plant(".Wy3ini.txt.tmp-zz99ZZ00", true);  // ours, killed: removed
        plant(".Wy3ini.txt.tmp-Fresh123", false); // a save under way: kept
        plant(".Wy3ini.txt.tmp-short", true);     // not our pattern
        plant(".Wy3ini.txt.tmp-AbCd1234x", true); // not our pattern
        plant(".other.txt.tmp-AbCd1234", true);   // another file's
        plant("Wy3ini.txt.tmp-AbCd1234", true);   // not hidden: not ours
        std::filesystem::create_directory(r.Dir.Path / ".Wy3ini.txt.tmp-Folder12");
        std::filesystem::create_symlink("elsewhere", r.Dir.Path / ".Wy3ini.txt.tmp-Link1234");
        const std::set<std::string> kept{".Wy3ini.txt.tmp-Fresh123",  ".Wy3ini.txt.tmp-short",
                                         ".Wy3ini.txt.tmp-AbCd1234x", ".other.txt.tmp-AbCd1234",
                                         "Wy3ini.txt.tmp-AbCd1234",   ".Wy3ini.txt.tmp-Folder12",
                                         ".Wy3ini.txt.tmp-Link1234"};
        if (atSave) {
            r.Session.LoadFailed = false;
            EXPECT_TRUE(SaveSettings(r.File, r.View, r.Mon, r.Session));
            std::set<std::string> expected = kept;
            expected.insert(IniFileNameDefault);
            EXPECT_EQ(expected, r.Dir.Names());
        } else {
            r.Load(std::nullopt);
            EXPECT_EQ(kept, r.Dir.Names());
        }
    }
}

// Catches a save that goes on when the file on disk cannot be read at the close, which would
// drop whatever others put into it.
TEST(SettingsSave, FileUnreadableAtTheCloseIsNotReplaced) {
    Rig r;
    r.Load(std::nullopt);
    std::filesystem::create_directory(r.File);
    try {
        SaveSettings(r.File, r.View, r.Mon, r.Session);
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ("Cannot open file \"" + r.File.string() + "\". Is a directory", std::string(e.what()));
    }
    EXPECT_TRUE(std::filesystem::is_directory(r.File));
}

// Catches a read-only settings file overwritten at the close (also when running as the
// superuser), a message without the full path, or a close that cannot succeed once the file is
// writable again.
TEST(SettingsSave, ReadOnlyFileRefusesEveryCloseUntilWritable) {
    Rig r;
    const std::string stored = Fixture("full-custom.ini");
    WriteBytes(r.File, stored);
    test::WorkingDirectory cwd(r.Dir.Path);
    LoadSettings(IniFileNameDefault, r.View, r.Mon, r.Notices, r.Session);
    r.View.SetText(Ctl::eTriggerTture, "41");
    ::chmod(r.File.c_str(), 0444);
    for (int close = 1; close <= 2; ++close) {
        SCOPED_TRACE(close);
        try {
            SaveSettings(IniFileNameDefault, r.View, r.Mon, r.Session);
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ("Cannot create file \"" + r.File.string() + "\". Permission denied",
                      std::string(e.what()));
        }
        EXPECT_EQ(stored, ReadBytes(r.File));
        EXPECT_EQ((std::set<std::string>{IniFileNameDefault}), r.Dir.Names());
    }
    ::chmod(r.File.c_str(), 0644);
    EXPECT_TRUE(SaveSettings(IniFileNameDefault, r.View, r.Mon, r.Session));
    EXPECT_EQ("41", IniFile::ReadFile(r.File).ReadString("QaxAdded", "CauseAlarmTture", ""));
}

} // namespace
} // namespace kel
