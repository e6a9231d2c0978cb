#pragma once
// Certificate fingerprints as an operator types and reads them.

#include <string>
#include <string_view>
#include <vector>

namespace kel {

// A SHA-256 fingerprint typed as 64 hexadecimal digits in either letter case, optionally split by
// colons or blanks ("AB:CD:..."): its 32 bytes, or false when the text is not one.
bool ParseSha256Fingerprint(std::string_view text, std::string& bytes);

// Bytes as upper-case hexadecimal pairs joined by colons ("AB:CD:...").
std::string FormatFingerprint(std::string_view bytes);

// Standard base64 (RFC 4648 section 4) with padding.
std::string Base64Encode(std::string_view bytes);
// The bytes of standard base64 with its padding; false for anything else (also blanks inside).
bool Base64Decode(std::string_view text, std::string& bytes);

// One pin of the TLS trust. A key pin is written as curl's --pinnedpubkey takes it: "sha256//"
// and the base64 SHA-256 hash of the certificate's SubjectPublicKeyInfo (DER), which survives a
// renewal that keeps the key; a certificate pin is the SHA-256 fingerprint of the whole
// certificate in hexadecimal, as ParseSha256Fingerprint reads it.
struct TlsPin {
    enum class Kind { Key, Certificate };
    Kind What = Kind::Key;
    std::string Hash; // 32 bytes
    std::string Text; // as shown in the display log: "sha256//..." or "AB:CD:..."
    bool operator==(const TlsPin&) const = default;
};

// The pins of the text: one or more, separated by ";" (as curl separates them) or ",", blanks
// around each ignored. False with error set when one is neither form or none is given:
// "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)", or "TLS pinned
// key \"<pin>\" is not sha256// followed by a base64 SHA-256 hash (44 characters)".
bool ParseTlsPins(std::string_view text, std::vector<TlsPin>& pins, std::string& error);

} // namespace kel
