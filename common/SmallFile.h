#pragma once
// The one reader of the small files the settings name: passwords and tokens, keys, logins files,
// certificate authorities. Each is read whole, within a bound, opened without waiting (a FIFO
// would hold the open until a writer came) and only when it is a regular file. A file that holds a
// secret must also be this user's own, not a link, and closed to group and others (chmod 600).
//
// Every problem with such a file reaches the operator in one form, the settings file's own:
//   Settings file [Kelvane] MailPasswordFile=/home/ops/mail: may be read by others (chmod 600 it); the e-mail
//   channel is off

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

enum class FileHolds {
    Public, // certificates, authorities: any regular file within the bound
    Secret, // passwords, tokens, keys, logins: this user's own regular file, no link, mode 0600 or tighter
};

struct SmallFileRead {
    std::string Bytes;   // the whole file; empty when Problem is set
    std::string Problem; // "" or why the file is not used, never holding any of its bytes
    bool Ok() const { return Problem.empty(); }
};

// The file's bytes, or why it cannot be used: "cannot be opened (No such file or directory)", "not a
// regular file", "belongs to another user", "may be read by others (chmod 600 it)", "larger than 4 KiB".
SmallFileRead ReadSmallFile(const std::string& path, std::size_t maxBytes, FileHolds holds);

// Why a file that holds something private may not be used, by its status (st_mode, st_uid): "not a
// regular file", "belongs to another user" (owner other than expectedOwner), "may be read by others
// (chmod 600 it)" (any permission for group or others); "" when it may. The words of ReadSmallFile
// for a secret, for the other private files of the desk (the outbox journal).
std::string PrivateFileProblem(unsigned mode, unsigned owner, unsigned expectedOwner);

// A password or token file: its first line without the line end, at most 4 KiB in all; an empty
// first line is a problem ("empty").
SmallFileRead ReadSecretLine(const std::string& path);

// "Settings file [Kelvane] <key>=<path>: <why>; <consequence>" (the path escaped for a log line).
std::string SettingsFileProblem(std::string_view key, std::string_view path, std::string_view why,
                                std::string_view consequence);

// "4 KiB", "1 MiB", "1000 bytes": a bound in words.
std::string BytesInWords(std::size_t bytes);

} // namespace kel
