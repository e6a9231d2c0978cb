#pragma once
// Making the folders the program works in: private to the user, whatever the umask.

#include <filesystem>
#include <system_error>

namespace kel {

// The mode of each folder the program makes: the user's alone (the folder holds the settings
// file, which may carry a page address with a password, and the readings logs).
inline constexpr unsigned NewFolderMode = 0700;

// Makes the folder and any missing folder above it, each with NewFolderMode; folders that
// already exist keep their mode. Returns false with ec set when a folder could not be made or
// a part of the path is not a folder.
bool MakePrivateFolders(const std::filesystem::path& folder, std::error_code& ec);

} // namespace kel
