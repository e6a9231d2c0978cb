#pragma once
// A monitor on a fake window, with the window's change and click events wired to the monitor's
// handlers as the real window wires them, and builders for pages of the two layouts.

#include "monitor/Monitor.h"
#include "testsupport/Fakes.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kel::test {

struct MonitorHarness {
    FakeFormView View;
    FakeClock Clk;
    RecordingSounder Snd;
    RecordingNotices Note;
    Monitor Mon{View, Clk, Snd, Note};

    MonitorHarness() {
        View.OnChange[Ctl::eOnOff0LimitCreepPerMin] = [this] { Mon.eOnOff0LimitCreepPerMinChange(); };
        View.OnChange[Ctl::eRaiseTriggerForDB] = [this] { Mon.eRaiseTriggerForDBChange(); };
        View.OnClick[Ctl::cbTture0] = [this] { Mon.cbTture0Click(); };
        View.OnClick[Ctl::cbOnOff0] = [this] { Mon.cbOnOff0Click(); };
        View.SetItemIndex(Ctl::cbDataSourceType, 0);
    }

    // The fetch placing a page in the document view and handing it to the evaluation.
    void Evaluate(const std::string& page) {
        View.LoadDocument(ExcerptOfPage(page));
        Mon.QaxProcessSuccessfulRequest();
    }
    HarvestReading Read(const std::string& page) {
        // The text as it stands, so that the reader's own rules are the ones tested.
        View.Document = DocumentContent(page);
        return Mon.ReadHarvest();
    }
    std::string Text(Ctl c) const { return View.Text(c); }
};

inline std::string JoinLines(const std::vector<std::string>& lines, const std::string& eol) {
    std::string page;
    for (const std::string& line : lines) {
        page += line;
        page += eol;
    }
    return page;
}

// An NK60 page: 19 filler lines, the data line as line 19, one closing line.
inline std::string Nk60Page(const std::string& dataLine, const std::string& eol = "\r\n") {
    std::vector<std::string> lines;
    for (int i = 0; i < 19; ++i) {
        lines.push_back("<p>header line " + std::to_string(i) + "</p>");
    }
    lines.push_back(dataLine);
    lines.push_back("</pre></body></html>");
    return JoinLines(lines, eol);
}

// An NK60 data line: the temperature word, padding to column 52, then the count text from
// column 53.
inline std::string Nk60Line(const std::string& tture, const std::string& countText) {
    std::string line = tture + " degC OK";
    line.resize(52, ' ');
    return line + countText;
}

// An NK60 page reading this temperature and count; the count sits right-aligned in
// columns 53 to 67.
inline std::string Nk60Reading(const std::string& tture, int count) {
    std::string countText = std::to_string(count);
    countText.insert(0, 15 - countText.size(), ' ');
    return Nk60Page(Nk60Line(tture, countText));
}

// A Tessary page of lineCount lines: line 11 holds the temperature text in columns 32 to 36,
// line 29 the freshness text.
inline std::string TessaryPage(const std::string& ttureField, const std::string& fresh, int lineCount = 33,
                               const std::string& eol = "\r\n") {
    std::vector<std::string> lines;
    for (int i = 0; i < lineCount; ++i) {
        lines.push_back("filler " + std::to_string(i));
    }
    std::string data = "Flow temperature";
    data.resize(31, ' ');
    lines[11] = data + ttureField + " degC";
    if (lineCount > 29) {
        lines[29] = fresh;
    }
    return JoinLines(lines, eol);
}

inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(KELVANE_FIXTURES) + "/pages/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kel::test
