#pragma once
// Certificates for tests, made at run time with the openssl program in a temporary folder: a test
// certificate authority, server certificates it issues (valid, for another host, expired, not yet
// valid) and self-signed ones. Keys are EC P-256. The names in them are test names (*.test) or
// 127.0.0.1; the client resolves them through the table resolver only.

#include <QTemporaryDir>

#include <string>
#include <vector>

namespace kel::test {

class TestPki {
public:
    struct Cert {
        std::string CertFile;
        std::string KeyFile;
        std::string Sha256;    // as "openssl x509 -fingerprint -sha256" shows it: AB:CD:...
        std::string KeyPin;    // "sha256//" and the base64 SHA-256 of the public key (DER), as curl
                               // takes it for --pinnedpubkey, computed by openssl
        std::string ChainFile; // the certificate followed by its issuer's, for a server to send
        bool Ok = false;
    };

    TestPki(); // makes the authority; Error says why it could not
    std::string Error;

    std::string CaFile() const { return Path("ca.pem"); }

    // Issued by the authority for the names (DNS names, and IP addresses given as such; a name
    // written "DNS:..." or "IP:..." is taken as it is, so "DNS:127.0.0.1" is a DNS name). Valid for
    // 30 days from now, or from start to end (openssl's YYYYMMDDHHMMSSZ form).
    Cert Issue(const std::string& file, const std::vector<std::string>& names, const std::string& start = "",
               const std::string& end = "");
    // Signed by its own key, valid for 30 days.
    Cert SelfSigned(const std::string& file, const std::vector<std::string>& names);
    // A renewal: a new certificate from the authority for the names, on the key of an earlier one.
    Cert Renew(const std::string& file, const Cert& earlier, const std::vector<std::string>& names);
    // An intermediate authority issued by the test authority, and a server certificate it issues
    // (its ChainFile holds it and the intermediate).
    Cert Intermediate(const std::string& file);
    Cert IssueUnder(const Cert& intermediate, const std::string& file, const std::vector<std::string>& names);
    // A client certificate issued by the authority (for TLS client authentication).
    Cert Client(const std::string& file, const std::string& name);
    // The authority's own certificate as a Cert (its key pin and fingerprint).
    Cert Authority();

private:
    std::string Path(const std::string& name) const;
    bool Run(const QStringList& args, std::string* out = nullptr);
    bool Fingerprint(Cert& c);
    bool Sign(Cert& c, const QString& csr, const QString& ext, const std::string& start,
              const std::string& end);

    QTemporaryDir Dir;
};

} // namespace kel::test
