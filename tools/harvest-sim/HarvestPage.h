#pragma once
// The status pages a building's data logger serves, in the two layouts the monitor reads:
// "NK60" (data and freshness on line 19, the count at columns 53 to 67) and "Tessary"
// (temperature at columns 32 to 36 of line 11, freshness on line 29).

#include <cstdint>
#include <string>

namespace kel::sim {

enum class Layout { NK60, Tessary };

struct Reading {
    double Tture0 = 21.5;
    int32_t OnOff0 = 100;
    std::string Stamp = "2026-12-14 12:00:00"; // the logger's time of the reading
};

// The whole page, lines ended by CR LF.
std::string MakePage(Layout layout, const Reading& r);

// "21.5", "-3.25": up to two decimals, no trailing zeros.
std::string FormatTture(double t);

} // namespace kel::sim
