#pragma once
// Passwords and tokens are kept in files of their own rather than in the settings file: a plain
// file of this user that neither group nor others may read (chmod 600), at most 4 KiB. The
// secret is its first line, without the line end.

#include <string>

namespace kel {

// "" and the secret set, or why the file is not used ("may be read by others (chmod 600 it)",
// "cannot be opened (No such file or directory)", ...), secret then left as it was. The reason
// never holds the secret. The file is opened without following a link and without waiting.
std::string ReadSecretFile(const std::string& path, std::string& secret);

} // namespace kel
