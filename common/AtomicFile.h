#pragma once
// Replacing a file's bytes so that the old content stays whole until the new content is complete
// on disk: the bytes go to a temporary file in the same folder, which is flushed and then renamed
// over the file. Plain POSIX, no Qt.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace kel {

// Points at which a test can interfere with a replace.
struct AtomicReplaceHooks {
    // Runs after about half of the new content has been written to the temporary file. A
    // non-zero result is taken as the system error of the write (for example ENOSPC).
    std::function<int()> AfterPartWritten;
    // Uses a named temporary file, as on a file system that offers no unnamed one.
    bool NamedTempOnly = false;
};

// The mode of a file that a replace creates: read and write for the user only. The temporary
// file has it from its creation, so its bytes are never readable by others on the way.
inline constexpr unsigned NewFileMode = 0600;

// Replaces the content of file with bytes. A file that did not exist is created with NewFileMode,
// whatever the umask. An existing file's mode (and, where allowed, owner) is kept,
// and a symbolic link keeps pointing at the file it names. A file that is not writable by its
// permissions (also for the superuser), or a folder that is not, refuses the replace. Returns 0,
// or the system error (errno) of the step that failed; the file and the folder are then as they
// were. Temporary files that earlier replaces left behind are removed first (see
// RemoveStaleReplaceTemps).
int ReplaceFileBytes(const std::filesystem::path& file, std::string_view bytes,
                     const AtomicReplaceHooks& hooks = {});

// Removes the temporary files that replaces of the file left behind when the process was killed
// before the rename: in the folder the replace uses, only plain files of this user named as
// ReplaceFileBytes names them, and only those not modified for minAge (a replace by another run
// may be under way). Failures are ignored.
void RemoveStaleReplaceTemps(const std::filesystem::path& file, std::chrono::seconds minAge);

// The file a replace writes: the name made absolute, and a symbolic link followed so that the
// link keeps naming the file.
std::filesystem::path ReplaceTarget(const std::filesystem::path& file, std::error_code& ec);

} // namespace kel
