/*
 * Tests how a harvested page is read into temperature, count, labels, error lines and freshness
 * state, with the source-type index set to 0 for the NK60 layout or 1 for the Tessary layout. Each
 * case builds a page, loads it into a MonitorHarness's view and calls ReadHarvest, either through
 * h.Read or through LoadDocument of an excerpt. It then checks the returned HarvestReading and
 * what the reading left in the harness. LastFreshLine and SameDataSeenCount persist across reads
 * on one harness, so most cases use a fresh harness, and only the freshness sequences read several
 * pages on the same one.
 */
#include "MonitorHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kel::test {
namespace {

// Exact error line expected in ErrMsgLines whenever the count cannot be read and OnOff0 becomes
// -998, and in no other case here.
const std::string TypeErr = "Error: Type Err 15Jan12. Please advise program author.";
// Text laLineFrmHTML shows when the page has fewer lines than the chosen layout needs.
const std::string Flawed = "Page was fetched from distant system, but data flawed.";
// Freshness label every NK60 reading leaves, since the NK60 layout has no freshness field of its
// own to show.
const std::string SeeHarvest = "See latest harvest for data freshness test text.";

// The 55-character NK60 line: "21.5" and a blank, padding, and 123 in columns 53 to 55.
std::string Line55() {
    return Nk60Line("21.5", "123");
}

// One NK60 data line with the temperature and count it must yield, and whether the type error line
// must follow.
struct Nk60Case {
    const char* Name;
    std::string DataLine;
    double Tture0;
    int32_t OnOff0;
    bool ErrorLine;
};

// Catches wrong cut positions, trimming of the count text, a missing -998/-999 rule and a
// missing or spurious error line.
TEST(ReadHarvest, Nk60DataLineReadings) {
    // The cut-position cases depend on this length. For example, appending three blanks puts "123
    // " into columns 53 to 58, which is not a number, so the count is -998.
    ASSERT_EQ(Line55().size(), 55u);
    // Worked cases: "  21.5degC\t" trims to "21.5degC", which has no blank, so Tture0 is -999 and
    // OnOff0 is 0 with no error line. Fifteen characters "000000000000001" fill columns 53 to 67,
    // so the trailing "99" is never seen and the count is 1. "23.5x" reads as 235.
    const std::vector<Nk60Case> cases = {
        {"count in columns 53-55", Line55(), 21.5, 123, false},
        {"three trailing blanks in the count", Line55() + "   ", 21.5, -998, true},
        {"count right-aligned in 53-67", Nk60Line("21.5", "            123"), 21.5, 123, false},
        {"markup inside the count columns", Nk60Line("21.5", "123</td>"), 21.5, -998, true},
        {"count text empty: line ends before 53", "21.5 degC", 21.5, -998, true},
        {"count beyond column 67 is not seen", Nk60Line("21.5", "000000000000001") + "99", 21.5, 1, false},
        {"no blank after trimming", "  21.5degC\t", -999, 0, false},
        {"temperature not a number keeps the digits", Nk60Line("23.5x", "7"), 235, 7, false},
        {"negative temperature", Nk60Line("-4.25", "8"), -4.25, 8, false},
        {"leading blanks trimmed before the word", Nk60Line("   19", "4"), 19, 4, false},
    };
    for (const Nk60Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new harness per case, so the freshness state of one case cannot reach the next.
        MonitorHarness h;
        const HarvestReading r = h.Read(Nk60Page(c.DataLine));
        EXPECT_TRUE(r.DataLineFound);
        EXPECT_EQ(r.Tture0, c.Tture0);
        EXPECT_EQ(r.OnOff0, c.OnOff0);
        EXPECT_EQ(r.TriggerTture, 48); // the trigger box's design text
        // The label shows the data line as found on the page, untrimmed.
        EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), c.DataLine);
        EXPECT_EQ(h.View.ErrMsgLines,
                  c.ErrorLine ? std::vector<std::string>{TypeErr} : std::vector<std::string>{});
        EXPECT_EQ(h.Text(Ctl::laDataFreshTest), SeeHarvest);
    }
}

// Catches a wrong label layout or a number format that is not the general one.
TEST(ReadHarvest, MostRecentTtureLabelShowsBothValuesInGeneralFormat) {
    MonitorHarness h;
    // The trigger text "40.50" must appear as 40.5, because the general format drops the trailing
    // zero.
    h.View.SetText(Ctl::eTriggerTture, "40.50");
    h.Read(Nk60Page(Line55()));
    EXPECT_EQ(h.Text(Ctl::laMostRecentTture), "Most Recent Tture0: 21.5 / To exceed: 40.5");

    // The separator applies to both numbers in the label, not only to the page's reading.
    h.Mon.DecimalSeparator = ',';
    h.Read(Nk60Page(Line55()));
    EXPECT_EQ(h.Text(Ctl::laMostRecentTture), "Most Recent Tture0: 21,5 / To exceed: 40,5");
}

struct CountCase {
    const char* Name;
    int Lines;
    bool Found;
};

// Catches an off-by-one in the minimum line counts (19 for NK60, 30 for Tessary).
TEST(ReadHarvest, MinimumLineCounts) {
    {
        SCOPED_TRACE("NK60 of exactly 19 lines: line 19 reads empty");
        MonitorHarness h;
        // Nineteen lines meet the NK60 minimum, but the data line sits past the last one and so
        // reads empty. An empty line has no blank, which gives -999 and 0.
        std::vector<std::string> lines(19, "x y");
        const HarvestReading r = h.Read(JoinLines(lines, "\r\n"));
        EXPECT_TRUE(r.DataLineFound);
        EXPECT_EQ(r.Tture0, -999);
        EXPECT_EQ(r.OnOff0, 0);
        EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), "");
        // For NK60 the freshness line is the data line itself, so it becomes the empty line too.
        EXPECT_EQ(h.Mon.State.LastFreshLine, "");
    }
    {
        SCOPED_TRACE("NK60 of 18 lines is flawed and touches nothing else");
        MonitorHarness h;
        std::vector<std::string> lines(18, "x y");
        const HarvestReading r = h.Read(JoinLines(lines, "\r\n"));
        EXPECT_FALSE(r.DataLineFound);
        EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), Flawed);
        // The label keeps its initial text because a flawed page stops the reading before any
        // label but laLineFrmHTML is set.
        EXPECT_EQ(h.Text(Ctl::laMostRecentTture), "laMostRecentTture");
        EXPECT_EQ(h.Text(Ctl::laDataFreshTest), "");
        EXPECT_EQ(h.Mon.State.LastFreshLine, "InitWithInitialValue");
        EXPECT_TRUE(h.View.ErrMsgLines.empty());
    }
    {
        SCOPED_TRACE("Tessary of 29 lines is flawed");
        MonitorHarness h;
        h.View.SetItemIndex(Ctl::cbDataSourceType, 1);
        // The third argument is the line count, one short of the 30 that Tessary needs.
        const HarvestReading r = h.Read(TessaryPage(" 58.5", "", 29));
        EXPECT_FALSE(r.DataLineFound);
        EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), Flawed);
        EXPECT_EQ(h.Mon.State.LastFreshLine, "InitWithInitialValue");
    }
    {
        SCOPED_TRACE("Tessary of 30 lines reads line 11 columns 32-36");
        MonitorHarness h;
        h.View.SetItemIndex(Ctl::cbDataSourceType, 1);
        const HarvestReading r = h.Read(TessaryPage(" 58.5", "Last update: 09:15", 30));
        EXPECT_TRUE(r.DataLineFound);
        EXPECT_EQ(r.Tture0, 58.5);
        // Every Tessary case shown reports 99 as the count, since the layout has no count field.
        EXPECT_EQ(r.OnOff0, 99);
        EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), "Flow temperature                58.5 degC");
        EXPECT_EQ(h.Text(Ctl::laDataFreshTest), "Last update: 09:15");
        EXPECT_TRUE(h.View.ErrMsgLines.empty());
    }
}

// Catches a cut that trims or widens the Tessary field, or reads the wrong line.
TEST(ReadHarvest, TessaryTemperatureIsFiveCharactersFromColumn32) {
    struct Case {
        const char* Name;
        std::string Field;
        double Tture0;
    };
    // Only five characters are cut, so "12.345" reads as 12.34. A blank field gives 0, whereas an
    // NK60 line without a blank gives -999.
    const std::vector<Case> cases = {
        {"right-aligned", " 58.5", 58.5},
        {"full width", "100.5", 100.5},
        {"sixth character not seen", "12.345", 12.34},
        {"not a number keeps the digits", " 5x.5", 5},
        {"blank field fails to zero", "     ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.View.SetItemIndex(Ctl::cbDataSourceType, 1);
        const HarvestReading r = h.Read(TessaryPage(c.Field, "fresh"));
        EXPECT_EQ(r.Tture0, c.Tture0);
        EXPECT_EQ(r.OnOff0, 99);
    }
}

// Catches a freshness count that compares the wrong line, fails to reset, or is not shared by
// both layouts; also the start value "InitWithInitialValue".
TEST(ReadHarvest, FreshnessCountForBothLayouts) {
    struct Case {
        const char* Name;
        int SourceType;
        std::vector<std::string> Pages;
        std::vector<int> Counts;
    };
    // The two NK60 pages differ only in the count, so their data lines, which serve as the
    // freshness line, differ.
    const std::string nkA = Nk60Reading("50", 7);
    const std::string nkB = Nk60Reading("50", 8);
    const std::string tsA = TessaryPage(" 50.0", "Last update: 10:00");
    const std::string tsB = TessaryPage(" 50.0", "Last update: 10:15");
    // line 11 differs, line 29 equal: only line 29 counts for Tessary
    const std::string tsA2 = TessaryPage(" 51.0", "Last update: 10:00");
    const std::vector<Case> cases = {
        {"NK60 repeat, repeat, change", 0, {nkA, nkA, nkA, nkB}, {0, 1, 2, 0}},
        {"Tessary repeat, repeat, change", 1, {tsA, tsA2, tsA, tsB}, {0, 1, 2, 0}},
        {"first page equal to the start text", 1, {TessaryPage(" 50.0", "InitWithInitialValue")}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.View.SetItemIndex(Ctl::cbDataSourceType, c.SourceType);
        for (std::size_t i = 0; i < c.Pages.size(); ++i) {
            h.Read(c.Pages[i]);
            EXPECT_EQ(h.Mon.State.SameDataSeenCount, c.Counts[i]) << "page " << i;
        }
    }
}

// Catches reading a page by a stale index when the operator has typed into the source box.
TEST(ReadHarvest, TypedSourceTextReadsNothingAndLeavesLabels) {
    MonitorHarness h;
    h.View.TypeComboText(Ctl::cbDataSourceType, "NK60");
    // Had the page been read by a stale NK60 index, this equal freshness line would raise the
    // count to 1, so 0 shows that nothing was read.
    h.Mon.State.LastFreshLine = Line55();
    const HarvestReading r = h.Read(Nk60Page(Line55()));
    EXPECT_FALSE(r.DataLineFound);
    EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), "laLineFrmHTML");
    EXPECT_EQ(h.Text(Ctl::laMostRecentTture), "laMostRecentTture");
    EXPECT_EQ(h.Text(Ctl::laDataFreshTest), "");
    EXPECT_EQ(h.Mon.State.SameDataSeenCount, 0);
    EXPECT_TRUE(h.View.ErrMsgLines.empty());
}

// Catches line rules applied to the page wrongly: LF CR as one end, lone CR ignored, text after
// a NUL read, a long line split or seen beyond 4096 characters.
TEST(ReadHarvest, LineEndVariantsPlaceTheDataLine) {
    const std::string data = Line55();
    std::string lfcr;
    for (int i = 0; i < 9; ++i) {
        // Nine of these make 18 lines, so "filler" is the 19th and the data line the 20th, just
        // where NK60 looks.
        lfcr += "x\n\r"; // two lines each
    }
    lfcr += "filler\n" + data + "\n";

    std::vector<std::string> lines(19, "filler");
    lines.push_back(data);
    std::string withNulInData = JoinLines(lines, "\r\n");
    // " 999" would land in the count columns 56 to 59 and spoil the count, but the NUL before it
    // ends the text first.
    withNulInData.insert(withNulInData.size() - 2, std::string("\0 999", 5));
    std::string withNulEarly = JoinLines(lines, "\n");
    // With LF ends each "filler" takes 7 bytes, so byte 30 falls in the fifth line and leaves too
    // few lines.
    withNulEarly[30] = '\0';

    std::vector<std::string> withLongLine = lines;
    // This line is cut when read but stays one line, so the data line keeps its place.
    withLongLine[3] = std::string(10000, 'q');

    // "21.5" plus 4092 characters is exactly 4096, so the blank before "77" is never seen.
    std::string cutLine = "21.5" + std::string(4092, 'x') + " 77";
    std::vector<std::string> cutLines(19, "filler");
    cutLines.push_back(cutLine);

    struct Case {
        const char* Name;
        std::string Page;
        bool Found;
        double Tture0;
        int32_t OnOff0;
    };
    const std::vector<Case> cases = {
        {"LF CR ends two lines", lfcr, true, 21.5, 123},
        {"lone CR", JoinLines(lines, "\r"), true, 21.5, 123},
        {"LF", JoinLines(lines, "\n"), true, 21.5, 123},
        {"NUL after the count ends the text", withNulInData, true, 21.5, 123},
        {"NUL in line 4 leaves too few lines", withNulEarly, false, 0, 0},
        {"line longer than 4096 stays one line", JoinLines(withLongLine, "\n"), true, 21.5, 123},
        {"data line seen only to 4096: no blank", JoinLines(cutLines, "\n"), true, -999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        const HarvestReading r = h.Read(c.Page);
        EXPECT_EQ(r.DataLineFound, c.Found);
        if (c.Found) {
            EXPECT_EQ(r.Tture0, c.Tture0);
            EXPECT_EQ(r.OnOff0, c.OnOff0);
        }
    }
    MonitorHarness cut;
    cut.Read(JoinLines(cutLines, "\n"));
    // The label shows the 4096 characters seen, not the whole line.
    EXPECT_EQ(cut.Text(Ctl::laLineFrmHTML).size(), 4096u);
}

struct FixtureCase {
    const char* File;
    int SourceType;
    bool Found;
    double Tture0;
    int32_t OnOff0;
    std::string Fresh; // Tessary freshness label
};

// Catches fixtures that drift from what their README promises, for the pages the simulated
// building server will also serve.
TEST(ReadHarvest, FixturePagesReadAsDocumented) {
    // The garbled-count fixture must read -998 and produce one error line, checked below.
    const std::vector<FixtureCase> cases = {
        {"nk60-normal-crlf.htm", 0, true, 58.5, 4711, ""},
        {"nk60-normal-lf.htm", 0, true, 57, 4712, ""},
        {"nk60-alarm-crlf.htm", 0, true, 39.5, 4713, ""},
        {"nk60-stalled-1-crlf.htm", 0, true, 58, 4720, ""},
        {"nk60-stalled-2-crlf.htm", 0, true, 58, 4720, ""},
        {"nk60-garbled-count-crlf.htm", 0, true, 58.5, -998, ""},
        {"nk60-flawed-short-crlf.htm", 0, false, 0, 0, ""},
        {"tessary-normal-crlf.htm", 1, true, 58.5, 99, "Last update: 2026-03-14 09:15:00"},
        {"tessary-normal-lf.htm", 1, true, 61, 99, "Last update: 2026-03-14 09:30:00"},
        {"tessary-alarm-lf.htm", 1, true, 39.5, 99, "Last update: 2026-03-14 09:45:00"},
        {"tessary-stalled-1-lf.htm", 1, true, 58, 99, "Last update: 2026-03-14 10:00:00"},
        {"tessary-stalled-2-lf.htm", 1, true, 58, 99, "Last update: 2026-03-14 10:00:00"},
        {"tessary-flawed-short-crlf.htm", 1, false, 0, 0, ""},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.File);
        MonitorHarness h;
        const std::string page = ReadFixture(c.File);
        // An empty page means the fixture file was not read, so the checks after it would prove
        // nothing.
        ASSERT_FALSE(page.empty());
        h.View.SetItemIndex(Ctl::cbDataSourceType, c.SourceType);
        // Loaded through ExcerptOfPage, as the view would load a fetched page, rather than through
        // h.Read.
        h.View.LoadDocument(ExcerptOfPage(page));
        const HarvestReading r = h.Mon.ReadHarvest();
        EXPECT_EQ(r.DataLineFound, c.Found);
        // For a flawed fixture only the Flawed label is checked, since nothing else is read.
        if (!c.Found) {
            EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), Flawed);
            continue;
        }
        EXPECT_EQ(r.Tture0, c.Tture0);
        EXPECT_EQ(r.OnOff0, c.OnOff0);
        EXPECT_EQ(h.View.ErrMsgLines.size(), c.OnOff0 == -998 ? 1u : 0u);
        if (c.SourceType == 1) {
            EXPECT_EQ(h.Text(Ctl::laDataFreshTest), c.Fresh);
        }
    }

    // each stalled pair repeats its freshness line; a normal page after it does not
    for (const auto& [first, second, type] : std::vector<std::tuple<std::string, std::string, int>>{
             {"nk60-stalled-1-crlf.htm", "nk60-stalled-2-crlf.htm", 0},
             {"tessary-stalled-1-lf.htm", "tessary-stalled-2-lf.htm", 1}}) {
        SCOPED_TRACE(first);
        MonitorHarness h;
        h.View.SetItemIndex(Ctl::cbDataSourceType, type);
        h.View.LoadDocument(ExcerptOfPage(ReadFixture(first)));
        h.Mon.ReadHarvest();
        h.View.LoadDocument(ExcerptOfPage(ReadFixture(second)));
        h.Mon.ReadHarvest();
        // The second page repeats the first page's freshness line, so one repeat is counted.
        EXPECT_EQ(h.Mon.State.SameDataSeenCount, 1);
        // The two files differ elsewhere, which shows that only the freshness line is compared,
        // not the whole page.
        EXPECT_NE(ReadFixture(first), ReadFixture(second));
    }
}

} // namespace
} // namespace kel::test
