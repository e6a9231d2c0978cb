// Any bytes as a fetched page: the block line scan must agree with the plain line rules, the
// bounded excerpt the document view keeps (fed in two pieces split anywhere) must give the
// evaluation the same lines as the whole page, and reading the page by either layout must neither
// crash nor break the reader's invariants.
#include "monitor/Monitor.h"
#include "monitor/PageLines.h"
#include "testsupport/Fakes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// This gives the reference line split. The text stops at the first NUL; CR, LF or CRLF each end a
// line, and each line is cut to MaxLineLength. Example: "a\r\nb\n\nc" gives "a", "b", "", "c".
std::vector<std::string> PlainLines(std::string_view page) {
    page = page.substr(0, page.find('\0'));
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\r' || page[i] == '\n') {
            lines.push_back(current.substr(0, kel::MaxLineLength));
            current.clear();
            open = false;
            // A CRLF ends one line, not two.
            if (page[i] == '\r' && i + 1 < page.size() && page[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += page[i];
            open = true;
        }
    }
    // A trailing line ending adds no empty line; only unterminated text does.
    if (open) {
        lines.push_back(current.substr(0, kel::MaxLineLength));
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string page(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> expected = PlainLines(page);
    // It asks for one line more than expected, so an extra line from PageLines would show.
    const std::vector<std::string_view> found = kel::PageLines(page, expected.size() + 1);
    Require(found.size() == expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        Require(found[i] == expected[i]);
    }
    Require(kel::CountPageLines(page) == expected.size());

    // The split falls anywhere from 0 to size, the whole page included.
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    kel::PageExcerptBuilder builder;
    // When the first Feed returns false, the rest is not fed.
    if (builder.Feed(std::string_view(page).substr(0, split))) {
        builder.Feed(std::string_view(page).substr(split));
    }
    const kel::PageExcerpt excerpt = builder.Finish(size, "harvest.htm");
    const std::vector<std::string_view> bounded = kel::PageLines(excerpt.Text, kel::DocumentLineLimit);
    // The excerpt must keep the page's leading lines, up to DocumentLineLimit of them.
    Require(bounded.size() == std::min(expected.size(), kel::DocumentLineLimit));
    for (std::size_t i = 0; i < bounded.size(); ++i) {
        Require(bounded[i] == expected[i]);
    }
    Require(excerpt.Shown.size() <= kel::ShownByteLimit + 512);

    // Each source type gets fresh fakes and a fresh monitor, so nothing carries over between the
    // two runs.
    for (int sourceType : {0, 1}) {
        kel::test::FakeFormView view;
        kel::test::FakeClock clock;
        kel::test::RecordingSounder sounder;
        kel::test::RecordingNotices notices;
        kel::Monitor monitor(view, clock, sounder, notices);
        view.SetItemIndex(kel::Ctl::cbDataSourceType, sourceType);
        view.LoadDocument(kel::ExcerptOfPage(page));
        const std::size_t minLines = sourceType == 0 ? 19 : 30;
        monitor.QaxProcessSuccessfulRequest();
        // A check counts as successful only when the page has at least 19 lines for type 0, or 30
        // for type 1.
        const bool usable = expected.size() >= minLines;
        Require(monitor.State.SuccessfulChecks == (usable ? 1 : 0));
        Require(view.Text(kel::Ctl::laLineFrmHTML).size() <= kel::MaxLineLength);
        if (usable) {
            const std::size_t dataLine = sourceType == 0 ? 19 : 11;
            Require(view.Text(kel::Ctl::laLineFrmHTML) ==
                    (dataLine < expected.size() ? expected[dataLine] : std::string()));
            // The reading label must no longer show its own control name.
            Require(view.Text(kel::Ctl::laOnOff0Rding) != "laOnOff0Rding");
            Require(sourceType == 0 || view.Text(kel::Ctl::laOnOff0Rding) == "99");
        }
    }
    return 0;
}
