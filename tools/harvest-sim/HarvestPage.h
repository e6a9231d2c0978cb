#pragma once
// The status pages a building's data logger serves: in the two layouts the monitor reads, "NK60"
// (data and freshness on line 19, the count at columns 53 to 67) and "Tessary" (temperature at
// columns 32 to 36 of line 11, freshness on line 29); and in the shapes other controllers serve,
// which layouts of the operator's own read (SimLayouts.ini): an HTML table (tag soup in
// Windows-1252), a JSON status API, an XML file with a namespace, and a text page of another
// shape (decimal commas), each with a humidity beside the temperature and the counter.

#include <cstdint>
#include <string>

namespace kel::sim {

enum class Layout { NK60, Tessary, HtmlTable, Json, Xml, Text };

inline constexpr Layout AllLayouts[] = {Layout::NK60, Layout::HtmlTable, Layout::Json,
                                        Layout::Xml,  Layout::Text,      Layout::Tessary};

// "nk60", "tessary", "html", "json", "xml", "text": the name the control takes.
const char* LayoutName(Layout layout);
// "NK60", "Tessary", "HTML table", "JSON", "XML", "Text (another shape)": the control page's.
const char* LayoutCaption(Layout layout);
bool LayoutFromName(const std::string& name, Layout& out);
// The page's Content-Type header.
const char* ContentTypeOf(Layout layout);

struct Reading {
    double Tture0 = 21.5;
    int32_t OnOff0 = 100;
    double Humidity = 48;                      // per cent, one decimal
    std::string Stamp = "2026-12-14 12:00:00"; // the logger's time of the reading
};

// The whole page, lines ended by CR LF (the JSON page is one line).
std::string MakePage(Layout layout, const Reading& r);

// "21.5", "-3.25": up to two decimals, no trailing zeros.
std::string FormatTture(double t);
// "48.0", "7.5": one decimal, as the humidity is shown (with a comma on the text page).
std::string FormatHumidity(double h, char decimal = '.');

} // namespace kel::sim
