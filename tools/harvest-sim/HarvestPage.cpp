#include "HarvestPage.h"

#include <cstdio>
#include <vector>

namespace kel::sim {

std::string FormatTture(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", t);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

namespace {

std::string PadTo(std::string s, size_t width) {
    if (s.size() < width) {
        s.append(width - s.size(), ' ');
    }
    return s;
}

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
        "<HTML>",                                               // 0
        "<HEAD>",                                               // 1
        "<TITLE>NK60 data logger - Merrowind harvest</TITLE>",  // 2
        "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"60\">",         // 3
        "</HEAD>",                                              // 4
        "<BODY BGCOLOR=\"#FFFFFF\">",                           // 5
        "<H2>NK60 data logger</H2>",                            // 6
        "<P>Site: Merrowind plant room</P>",                    // 7
        "<P>Firmware 4.12, 8 channels, 1 in use</P>",           // 8
        "<PRE>",                                                // 9
        "Logger status ....... RUNNING",                        // 10
        "Battery ............. OK",                             // 11
        "Mains ............... OK",                             // 12
        "Sample interval ..... 60 s",                           // 13
        "Channels in use ..... 1",                              // 14
        "",                                                     // 15
        "Latest sample:",                                       // 16
        "",                                                     // 17
        "TTURE0  DATE       TIME       CHANNEL              ONOFF0", // 18
        data,                                                   // 19
        "</PRE>",                                               // 20
        "<P>Readings refresh once a minute.</P>",               // 21
        "</BODY>",                                              // 22
        "</HTML>",                                              // 23
    });
}

std::string TessaryPage(const Reading& r) {
    char t[16];
    std::snprintf(t, sizeof t, "%5s", FormatTture(r.Tture0).c_str());
    std::vector<std::string> lines = {
        "<html>",                                     // 0
        "<head><title>Tessary monitor</title></head>", // 1
        "<body>",                                     // 2
        "<h3>Tessary building monitor</h3>",          // 3
        "<pre>",                                      // 4
        "Installation : Merrowind",                   // 5
        "Controller   : T-200",                       // 6
        "",                                           // 7
        "Zone summary",                               // 8
        "------------",                               // 9
        "Zone 0  Outside air (C) ..... :  3.5  ok",   // 10
        std::string("Zone 1  Plant room (C) ...... :") + t + "  ok", // 11
        "Zone 2  Store (C) ........... : 14.0  ok",   // 12
        "Zone 3  Office (C) .......... : 19.5  ok",   // 13
    };
    while (lines.size() < 28) {
        lines.push_back("");
    }
    lines.push_back("Last scan completed at:");       // 28
    lines.push_back(r.Stamp);                         // 29
    lines.push_back("</pre>");                        // 30
    lines.push_back("</body></html>");                // 31
    return Join(lines);
}

} // namespace

std::string MakePage(Layout layout, const Reading& r) {
    return layout == Layout::NK60 ? Nk60Page(r) : TessaryPage(r);
}

} // namespace kel::sim
