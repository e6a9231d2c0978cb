#pragma once
// The program's modules: parts that need Qt libraries the start-up does without (the sound
// output, the history window, the metrics endpoint) are built as modules beside the program and
// loaded at their first use. Each module exports one C entry, kelvane_module, that returns its
// ModuleEntry; the loader takes a module only when its interface is this program's.

#include <cstdint>
#include <string>

namespace kel {

// Raised whenever any part's interface (AudioOutput, HistoryPane, MetricsService, or what their
// makers take) changes, so that a module of another build is refused rather than called.
inline constexpr uint32_t ModuleInterface = 3;

extern "C" {
struct ModuleEntry {
    uint32_t Interface; // ModuleInterface of the build that made the module
    const char* Part;   // "sound", "history", "metrics"
    // Makes the part. args: what that part's maker takes (the history window's folder, clock
    // and parent), or null. The result is the part's interface, as a pointer to it.
    void* (*Make)(const void* args);
};
}

inline constexpr const char* ModuleEntrySymbol = "kelvane_module";

// The part's entry from the module file (folder: relative to the program's folder unless
// absolute), loaded once and kept loaded; null with why filled in when the module cannot be
// loaded, is not this program's, or is of another interface.
const ModuleEntry* LoadModule(const char* part, const std::string& folder, std::string& why);

} // namespace kel
