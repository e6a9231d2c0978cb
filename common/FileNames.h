#pragma once
// Names of the files the program keeps in its working directory. One source for each name:
// the settings load and save use it, and the page fetch refuses to store a document under it.

#include "Text.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace kel {

// The settings file, read at the first show and written at every close.
inline constexpr const char* IniFileNameDefault = "Wy3ini.txt";

// The readings log: the live file, and a file per past month ("kelvane-readings-2026-11.csv").
inline constexpr std::string_view ReadingsLogStem = "kelvane-readings";
inline constexpr std::string_view ReadingsLogSuffix = ".csv";
inline constexpr std::string_view ReadingsLogName = "kelvane-readings.csv";

// The outbox of the alerts beyond the desk, and the part of a damaged one set aside.
inline constexpr const char* OutboxJournalName = "kelvane-outbox.journal";
inline constexpr std::string_view OutboxDamagedSuffix = ".damaged";

// The lock a desk holds on its working folder (FolderLock.h); it holds the holder's process id.
inline constexpr const char* FolderLockFileName = "kelvane.lock";

// One file of ours, or a family of them. Names compare without regard to ASCII letter case.
struct OwnFileName {
    std::string_view Name;   // the whole name; with a Suffix, the beginning of every name
    std::string_view Suffix; // "": Name alone; else any name from Name to Suffix
    std::string_view What;   // for messages: "the settings file"

    constexpr bool Matches(std::string_view name) const {
        if (Suffix.empty()) {
            return SameAsciiNoCase(name, Name);
        }
        return name.size() >= Name.size() + Suffix.size() &&
               SameAsciiNoCase(name.substr(0, Name.size()), Name) &&
               SameAsciiNoCase(name.substr(name.size() - Suffix.size()), Suffix);
    }
};

// Files of the program's own that a server-chosen document name may never replace.
inline constexpr std::array<OwnFileName, 5> OwnFileNames{{
    {IniFileNameDefault, "", "the settings file"},
    {ReadingsLogStem, ReadingsLogSuffix, "the readings log"},
    {OutboxJournalName, "", "the outbox journal"},
    {OutboxJournalName, OutboxDamagedSuffix, "the outbox journal"},
    {FolderLockFileName, "", "the lock file"},
}};
inline constexpr const OwnFileName& ReadingsLogFiles = OwnFileNames[1];

} // namespace kel
