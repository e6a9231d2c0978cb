/*
 * Renders a Reading as the status page of one of six imitated devices, and keeps the one table
 * that ties each Layout to its query name, caption and content type. MakePage picks a builder by
 * layout; each builder puts the reading's temperature, counter, humidity and stamp at fixed lines
 * or columns. Every builder but the JSON one ends each line with CRLF; the JSON page is a single
 * line ending in CRLF. LayoutName, LayoutCaption, ContentTypeOf and LayoutFromName all read that
 * same table. The control page formats its numbers with FormatTture and FormatHumidity, so it
 * shows the same strings as the device pages.
 */
#include "HarvestPage.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace kel::sim {

// Writes two decimals and then strips trailing zeros and a bare point: 21.5 gives "21.50" and then
// "21.5"; 15 gives "15.00" and then "15". A small negative such as -0.001 gives "-0.00", then
// "-0", and is returned as "0".
std::string FormatTture(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", t);
    std::string s = buf;
    // The stripping stops at the point that "%.2f" always writes, so zeros in the integer part
    // survive: "10.00" becomes "10." and then "10".
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// Always keeps one decimal (48 gives "48.0") and writes the point as the given decimal character,
// so ',' gives "48,0". A rounded "-0.0" is turned into "0.0" before that swap, so it too comes out
// as "0,0".
std::string FormatHumidity(double h, char decimal) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", h);
    std::string s = buf;
    if (s == "-0.0") {
        s = "0.0";
    }
    for (char& c : s) {
        if (c == '.') {
            c = decimal;
        }
    }
    return s;
}

namespace {

// One row per Layout. Name is the word used in layout= queries and button values, Caption is the
// text shown on the control page, and ContentType goes with the served page.
struct LayoutInfo {
    Layout Which;
    const char* Name;
    const char* Caption;
    const char* ContentType;
};

// The first row also serves as the fallback: InfoOf returns it for a layout that is not in the
// table.
constexpr LayoutInfo Layouts[] = {
    {Layout::NK60, "nk60", "NK60", "text/html"},
    {Layout::Tessary, "tessary", "Tessary", "text/html"},
    {Layout::HtmlTable, "html", "HTML table", "text/html"},
    {Layout::Json, "json", "JSON", "application/json"},
    {Layout::Xml, "xml", "XML", "application/xml"},
    {Layout::Text, "text", "Text (another shape)", "text/plain; charset=us-ascii"},
};

const LayoutInfo& InfoOf(Layout layout) {
    for (const LayoutInfo& i : Layouts) {
        if (i.Which == layout) {
            return i;
        }
    }
    return Layouts[0];
}

// Only pads with spaces; a longer string is kept whole, which pushes every later column to the
// right.
std::string PadTo(std::string s, size_t width) {
    if (s.size() < width) {
        s.append(width - s.size(), ' ');
    }
    return s;
}

// Every line, the last one included, ends in CRLF.
std::string Join(const std::vector<std::string>& lines) {
    std::string page;
    for (const auto& l : lines) {
        page += l;
        page += "\r\n";
    }
    return page;
}

std::string Nk60Page(const Reading& r) {
    // The data line: temperature word first, the count from column 53 on.
    std::string data = PadTo(FormatTture(r.Tture0) + "   " + r.Stamp + "   CH0 HALL-A", 52);
    data += std::to_string(r.OnOff0);
    return Join({
        "<HTML>",                                                    // 0
        "<HEAD>",                                                    // 1
        "<TITLE>NK60 data logger - Merrowind harvest</TITLE>",       // 2
        "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"60\">",              // 3
        "</HEAD>",                                                   // 4
        "<BODY BGCOLOR=\"#FFFFFF\">",                                // 5
        "<H2>NK60 data logger</H2>",                                 // 6
        "<P>Site: Merrowind plant room</P>",                         // 7
        "<P>Firmware 4.12, 8 channels, 1 in use</P>",                // 8
        "<PRE>",                                                     // 9
        "Logger status ....... RUNNING",                             // 10
        "Battery ............. OK",                                  // 11
        "Mains ............... OK",                                  // 12
        "Sample interval ..... 60 s",                                // 13
        "Channels in use ..... 1",                                   // 14
        "",                                                          // 15
        "Latest sample:",                                            // 16
        "",                                                          // 17
        "TTURE0  DATE       TIME       CHANNEL              ONOFF0", // 18
        data,                                                        // 19
        "</PRE>",                                                    // 20
        "<P>Readings refresh once a minute.</P>",                    // 21
        "</BODY>",                                                   // 22
        "</HTML>",                                                   // 23
    });
}

std::string TessaryPage(const Reading& r) {
    char t[16];
    // Right-aligns the temperature in five characters, as the other zones are aligned: "11.1"
    // becomes " 11.1". A formatted value longer than 15 characters is cut to fit the buffer.
    std::snprintf(t, sizeof t, "%5s", FormatTture(r.Tture0).c_str());
    std::vector<std::string> lines = {
        "<html>",                                                    // 0
        "<head><title>Tessary monitor</title></head>",               // 1
        "<body>",                                                    // 2
        "<h3>Tessary building monitor</h3>",                         // 3
        "<pre>",                                                     // 4
        "Installation : Merrowind",                                  // 5
        "Controller   : T-200",                                      // 6
        "",                                                          // 7
        "Zone summary",                                              // 8
        "------------",                                              // 9
        "Zone 0  Outside air (C) ..... :  3.5  ok",                  // 10
        std::string("Zone 1  Plant room (C) ...... :") + t + "  ok", // 11
        "Zone 2  Store (C) ........... : 14.0  ok",                  // 12
        "Zone 3  Office (C) .......... : 19.5  ok",                  // 13
    };
    while (lines.size() < 28) {
        lines.push_back("");
    }
    lines.push_back("Last scan completed at:"); // 28
    lines.push_back(r.Stamp);                   // 29
    lines.push_back("</pre>");                  // 30
    lines.push_back("</body></html>");          // 31
    return Join(lines);
}

// A plant controller's web page: a table in tag soup (cells and rows left open), Windows-1252
// named by a meta element, the degree sign as its single byte, entities.
std::string HtmlTablePage(const Reading& r) {
    // The string is split after "\xB0" so that the "C" is not read as a further hex digit of the
    // escape; "\xB0C" would be a single escape.
    return Join({
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
        "<HTML><HEAD>",
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">",
        "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"60\">",
        "<TITLE>Plant room &amp; boiler - status</TITLE>",
        "</HEAD>",
        "<BODY>",
        "<H2>Plant room</H2>",
        "<TABLE BORDER=1 CELLPADDING=3>",
        "<TR><TH>Point<TH>Value<TH>Unit",
        "<TR><TD>Supply temperature<TD>" + FormatTture(r.Tture0) +
            "<TD>\xB0"
            "C",
        "<TR><TD>Relative humidity<TD>" + FormatHumidity(r.Humidity) + "<TD>%",
        "<TR><TD>Burner starts<TD>" + std::to_string(r.OnOff0) + "<TD>&nbsp;",
        "</TABLE>",
        "<P>Last update: <SPAN ID=\"stamp\">" + r.Stamp + "</SPAN>",
        "<P><SMALL>Controller PC-7 &middot; page refreshes every minute</SMALL>",
        "</BODY></HTML>",
    });
}

// A status API: nested objects and arrays, the temperature in tenths of a degree, a name with a
// "/" that the pointer escapes as "~1".
std::string JsonPage(const Reading& r) {
    // Sends the temperature as whole tenths, rounded half away from zero: 21.5 gives 215 and 11.06
    // gives 111. The scale 0.1 states how to turn the number back into degrees.
    const long tenths = std::lround(r.Tture0 * 10);
    return "{\"site\":\"Plant room\",\"updated\":\"" + r.Stamp +
           "\",\"sensors\":[{\"id\":\"t0\",\"kind\":\"temperature\",\"raw\":" + std::to_string(tenths) +
           ",\"scale\":0.1,\"unit\":\"\\u00b0C\"},{\"id\":\"rh0\",\"kind\":\"humidity\",\"value\":" +
           FormatHumidity(r.Humidity) +
           ",\"unit\":\"%\"}],\"counters\":{\"burner/starts\":" + std::to_string(r.OnOff0) +
           "},\"alarms\":[]}\r\n";
}

// An XML file in ISO-8859-1 with a default namespace; the stamp in an attribute.
std::string XmlPage(const Reading& r) {
    // The degree sign is the single byte that ISO-8859-1 uses for it; as in the HTML table, the
    // literal is split so that "C" stays a separate character.
    return Join({
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
        "<status xmlns=\"urn:example:plant-status\" updated=\"" + r.Stamp + "\">",
        "  <zone name=\"Plant room\">",
        "    <temperature unit=\"\xB0"
        "C\">" +
            FormatTture(r.Tture0) + "</temperature>",
        "    <humidity unit=\"%\">" + FormatHumidity(r.Humidity) + "</humidity>",
        "  </zone>",
        "  <counter name=\"burner-starts\">" + std::to_string(r.OnOff0) + "</counter>",
        "</status>",
    });
}

// Turns every point into a comma; a string from FormatTture has at most one point.
std::string WithComma(std::string s) {
    for (char& c : s) {
        if (c == '.') {
            c = ',';
        }
    }
    return s;
}

// A controller's text report: keys and values, then a table of fixed columns, decimal commas.
std::string TextPage(const Reading& r) {
    // Columns are 8, 12 and 10 characters wide and the unit comes last, unpadded; a value that is
    // too wide shifts the unit.
    auto row = [](const std::string& channel, const std::string& name, const std::string& value,
                  const std::string& unit) {
        return PadTo(channel, 8) + PadTo(name, 12) + PadTo(value, 10) + unit;
    };
    return Join({
        "PLANT CONTROLLER PC-3    STATUS REPORT",
        "Date     " + r.Stamp.substr(0, 10),
        "Time     " + (r.Stamp.size() > 11 ? r.Stamp.substr(11) : std::string()),
        "----------------------------------------",
        row("CH", "NAME", "VALUE", "UNIT"),
        row("T1", "Supply", WithComma(FormatTture(r.Tture0)), "C"),
        row("H1", "Humidity", FormatHumidity(r.Humidity, ','), "%RH"),
        row("C1", "Starts", std::to_string(r.OnOff0), "n"),
        "----------------------------------------",
    });
}

} // namespace

const char* LayoutName(Layout layout) {
    return InfoOf(layout).Name;
}

const char* LayoutCaption(Layout layout) {
    return InfoOf(layout).Caption;
}

const char* ContentTypeOf(Layout layout) {
    return InfoOf(layout).ContentType;
}

// Matches names exactly and case by case, so "NK60" is refused while "nk60" is accepted. On a
// failed match out is left untouched and the function returns false.
bool LayoutFromName(const std::string& name, Layout& out) {
    for (const LayoutInfo& i : Layouts) {
        if (name == i.Name) {
            out = i.Which;
            return true;
        }
    }
    return false;
}

// A Layout value with no case here falls back to the NK60 page, just as InfoOf falls back to the
// NK60 row.
std::string MakePage(Layout layout, const Reading& r) {
    switch (layout) {
    case Layout::NK60:
        return Nk60Page(r);
    case Layout::Tessary:
        return TessaryPage(r);
    case Layout::HtmlTable:
        return HtmlTablePage(r);
    case Layout::Json:
        return JsonPage(r);
    case Layout::Xml:
        return XmlPage(r);
    case Layout::Text:
        return TextPage(r);
    }
    return Nk60Page(r);
}

} // namespace kel::sim
