// The control page: plain HTML forms, one per button, so that it works in any browser and from
// the keyboard; a few lines of script only reload it while no box is being typed into.
#include "Building.h"

#include <string>
#include <utility>
#include <vector>

namespace kel::sim {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Builds one complete GET form to /control for a single button. back=1 comes first and then the
// pairs in the order given, so the button "Error status 503" sends
// /control?back=1&mode=error&status=503. Names, values and caption are escaped, so a quote cannot
// end an attribute. With on set, the button gets class "on" (bold and shaded by the page's style)
// and aria-pressed="true", which is how a pressed button can be found on the page.
std::string Button(const std::string& caption, const Pairs& pairs, bool on = false) {
    std::string f =
        "<form action=\"/control\" method=\"get\"><input type=\"hidden\" name=\"back\" value=\"1\">";
    for (const auto& [name, value] : pairs) {
        f += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
    }
    f += std::string("<button type=\"submit\"") + (on ? " class=\"on\" aria-pressed=\"true\"" : "") + ">" +
         HtmlEscape(caption) + "</button></form>\n";
    return f;
}

// A form with one number box and its button; the box's caption is its label.
std::string NumberForm(const std::string& label, const std::string& name, const std::string& value,
                       const std::string& caption) {
    // The id, "box-" plus the setting name (for example "box-temp"), ties the label's for= to the
    // box. The box starts with the current value, so submitting it unchanged applies that value
    // again.
    const std::string id = "box-" + name;
    return "<form action=\"/control\" method=\"get\"><input type=\"hidden\" name=\"back\" value=\"1\">"
           "<label for=\"" +
           id + "\">" + HtmlEscape(label) + "</label> <input id=\"" + id + "\" name=\"" + name +
           "\" value=\"" + HtmlEscape(value) +
           "\" size=\"8\" inputmode=\"decimal\"> "
           "<button type=\"submit\">" +
           HtmlEscape(caption) + "</button></form>\n";
}

// Gives the phrase for the "Server answers" row; ControlPage adds the status or the size after it.
// The final "?" is reached only for a Mode value outside the listed cases.
const char* FaultText(const Building& b) {
    switch (b.Mode) {
    case Fault::None:
        return "the page, normally";
    case Fault::ErrorStatus:
        return "an error status";
    case Fault::Close:
        return "connections closed at once, unanswered";
    case Fault::Silent:
        return "nothing: connections stay open and silent";
    case Fault::Refuse:
        return "connections refused";
    case Fault::Trickle:
        return "the page, a few bytes at a time";
    case Fault::Short:
        return "a page with too few lines";
    case Fault::Huge:
        return "a very large page";
    case Fault::Redirect:
        return "a redirection to /moved/...";
    case Fault::NotModified:
        return "304 Not Modified to requests with If-Modified-Since";
    }
    return "?";
}

} // namespace

// Builds the whole page as one string from the building's state at nowMs: a state table, one
// fieldset per group of buttons, the request log, the curl hint and the reload script. baseUrl is
// used only for the status-page link and the curl example. The forms use the relative /control, so
// they go back to whichever host served the page.
std::string ControlPage(const Building& b, int64_t nowMs, const std::string& baseUrl) {
    const std::string pageUrl = baseUrl + "/harvest.htm";
    // Formatted once, so the state row and the number box's starting value show the same text.
    const std::string tture = FormatTture(b.TtureAt(nowMs));
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<title>Simulated building</title>\n"
         "<style>body{font-family:sans-serif;margin:1em 2em;max-width:60em}"
         "form{display:inline-block;margin:0 .3em .3em 0}fieldset{margin:.6em 0}"
         "button.on{font-weight:bold;background:#cde}table{border-collapse:collapse}"
         "td,th{border:1px solid #bbb;padding:.15em .5em;text-align:left;font-size:90%}"
         "code{background:#eee}</style>\n</head><body>\n";
    h += "<h1>Simulated building</h1>\n";
    h += "<p>The status page: <a href=\"" + HtmlEscape(pageUrl) + "\">" + HtmlEscape(pageUrl) +
         "</a>. Click a button to change the building, then watch the monitor at its next check "
         "(or click its check button). <a href=\"/\">Refresh this page</a>.</p>\n";

    h += "<h2>Now</h2>\n<table id=\"state\">\n";
    // Both cells are escaped, so a value that contains markup shows as text.
    auto row = [&h](const std::string& name, const std::string& value) {
        h += "<tr><th scope=\"row\">" + HtmlEscape(name) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
    };
    row("Page layout", LayoutCaption(b.PageLayout));
    // The falling part appears only for a positive rate; temp 20 with fall 1 gives "20, falling 1
    // a minute".
    row("Temperature",
        tture + (b.FallPerMinute > 0 ? ", falling " + FormatTture(b.FallPerMinute) + " a minute" : ""));
    // The rate goes through FormatTture, so 2 shows as "2" and 0.5 as "0.5".
    row("Counter",
        std::to_string(b.CountAt(nowMs)) + ", rising " + FormatTture(b.CountPerMinute) + " a minute");
    row("Humidity", FormatHumidity(b.HumidityAt(nowMs)) + " %");
    row("Freshness line", b.Stalled ? "frozen" : "moving with the clock");
    std::string answers = FaultText(b);
    // Adds the detail the plain phrase lacks, for example "an error status (503)" or "a very large
    // page (50 MB)".
    if (b.Mode == Fault::ErrorStatus) {
        answers += " (" + std::to_string(b.ErrorStatus) + ")";
    } else if (b.Mode == Fault::Huge) {
        answers += " (" + std::to_string(b.HugeMegabytes) + " MB)";
    }
    row("Server answers", answers);
    h += "</table>\n";

    const bool ok = b.Mode == Fault::None;
    h += "<fieldset><legend>Temperature</legend>\n";
    h += Button("Warm (21.5)", {{"temp", "21.5"}});
    h += Button("Cold (15)", {{"temp", "15"}});
    // Shown pressed for any positive fall rate, not only for 1.
    h += Button("Falling 1 degree a minute", {{"fall", "1"}}, b.FallPerMinute > 0);
    h += Button("Stop falling", {{"fall", "0"}});
    h += NumberForm("Temperature", "temp", tture, "Set temperature");
    h += "</fieldset>\n";

    h += "<fieldset><legend>Counter</legend>\n";
    h += Button("Jump by 1000", {{"jump", "1000"}});
    h += Button("Rise 2 a minute", {{"rate", "2"}});
    h += Button("Hold still", {{"rate", "0"}}, b.CountPerMinute == 0);
    h += NumberForm("Rise per minute", "rate", FormatTture(b.CountPerMinute), "Set rise");
    h += "</fieldset>\n";

    h += "<fieldset><legend>Humidity</legend>\n";
    h += Button("Dry (25 %)", {{"rh", "25"}});
    h += Button("Normal (48 %)", {{"rh", "48"}});
    h += Button("Humid (85 %)", {{"rh", "85"}});
    h += NumberForm("Humidity", "rh", FormatHumidity(b.HumidityAt(nowMs)), "Set humidity");
    h += "<p>The humidity shows on the HTML table, JSON, XML and text pages.</p>\n";
    h += "</fieldset>\n";

    h += "<fieldset><legend>Freshness line</legend>\n";
    h += Button("Freeze the freshness line", {{"stalled", "1"}}, b.Stalled);
    h += Button("Let it move", {{"stalled", "0"}});
    h += "</fieldset>\n";

    h += "<fieldset><legend>How the server answers</legend>\n";
    h += Button("Normally", {{"mode", "ok"}}, ok);
    h += Button("Error status 503", {{"mode", "error"}, {"status", "503"}}, b.Mode == Fault::ErrorStatus);
    // Passes no on flag, so this button is never shown pressed.
    h += Button("Refuse connections for 60 s", {{"mode", "refuse"}, {"for", "60"}});
    h += Button("Close at once", {{"mode", "close"}}, b.Mode == Fault::Close);
    h += Button("Stay silent", {{"mode", "silent"}}, b.Mode == Fault::Silent);
    h += Button("Trickle the page", {{"mode", "trickle"}}, b.Mode == Fault::Trickle);
    h += Button("Too few lines", {{"mode", "short"}}, b.Mode == Fault::Short);
    h += Button("Very large page (50 MB)", {{"mode", "huge"}, {"size", "50"}}, b.Mode == Fault::Huge);
    h += Button("Redirect", {{"mode", "redirect"}}, b.Mode == Fault::Redirect);
    h += Button("304 Not Modified", {{"mode", "notmodified"}}, b.Mode == Fault::NotModified);
    h += "<p>304 is the answer only to a request with If-Modified-Since: type a date and time into the "
         "monitor's \"Modified Since Date/Time\" box.</p>\n";
    h += "</fieldset>\n";

    h += "<fieldset><legend>Page layout</legend>\n";
    // One button per entry of AllLayouts; its value is the layout's query name, such as "json".
    for (Layout l : AllLayouts) {
        h += Button(LayoutCaption(l), {{"layout", LayoutName(l)}}, b.PageLayout == l);
    }
    h += "<p>NK60 and Tessary are the layouts the monitor knows; the others need a layout of the "
         "operator's own (tools/harvest-sim/SimLayouts.ini).</p>\n";
    h += "</fieldset>\n";

    h += Button("Back to a healthy building", {{"reset", "1"}});

    h += "<h2>Last requests</h2>\n<table id=\"requests\">\n"
         "<tr><th>Time</th><th>From</th><th>Request</th><th>Answer</th></tr>\n";
    // An empty log still gets one row, so the table is never left with only its heading.
    if (b.Requests().empty()) {
        h += "<tr><td colspan=\"4\">none yet</td></tr>\n";
    }
    // Walks the log backwards so that the newest request is at the top. Each field is escaped, so
    // a request line holding tags is shown as text.
    for (auto it = b.Requests().rbegin(); it != b.Requests().rend(); ++it) {
        h += "<tr><td>" + HtmlEscape(it->Time) + "</td><td>" + HtmlEscape(it->From) + "</td><td>" +
             HtmlEscape(it->RequestLine) + "</td><td>" + HtmlEscape(it->Answer) + "</td></tr>\n";
    }
    h += "</table>\n";

    // The & in the example is written as &amp; so that the page stays valid HTML while it still
    // displays a working curl command.
    h += "<p>From a script: <code>curl '" + HtmlEscape(baseUrl) +
         "/control?temp=15&amp;mode=ok'</code> answers with "
         "one line of the state; settings: temp, fall, rate, jump, rh, stalled (0/1), mode (ok, error, "
         "close, silent, refuse, trickle, short, huge, redirect, notmodified), status, for, size, layout "
         "(nk60, "
         "tessary, html, json, xml, text), reset=1.</p>\n";
    // Reloads every 10 s with location.replace, which adds no history entries. The reload is
    // skipped while focus is in an INPUT, so text being typed into a number box is not lost; a
    // focused button does not block it.
    h += "<script>setInterval(function(){var a=document.activeElement;"
         "if(!a||a.tagName!=='INPUT'){location.replace('/');}},10000);</script>\n";
    h += "</body></html>\n";
    return h;
}

// The refresh fires one second after the refusal period, at seconds + 1 (60 gives 61), and goes to
// "/", so the reload arrives once the control page can answer again.
std::string RefusingPage(int seconds) {
    const std::string s = std::to_string(seconds);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"refresh\" content=\"" +
           std::to_string(seconds + 1) +
           ";url=/\">"
           "<title>Simulated building</title></head><body>\n<h1>Simulated building</h1>\n"
           "<p>The building refuses every connection for " +
           s +
           " seconds, this page included; "
           "it comes back by itself after that.</p>\n</body></html>\n";
}

} // namespace kel::sim
