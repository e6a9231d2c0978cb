/*
 * Builds a throwaway certificate authority with the openssl command line in a temporary folder.
 * The constructor writes a minimal CA configuration, an index and a serial file, then self-signs
 * the authority's certificate. The issuing methods each write an extension file, make a key and
 * request, have the authority or an intermediate sign it, and fill a Cert with paths, the SHA-256
 * fingerprint and a key pin. Every openssl step goes through Run, which stores failure text in
 * Error. Error is never cleared, so after one failure each issuing method returns a Cert with Ok
 * false without running openssl again.
 */
#include "testsupport/net/TestPki.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>

namespace kel::test {

namespace {

// Truncates any existing file. It is true only when every byte was written, so an empty text makes
// an empty file and succeeds.
bool WriteText(const std::string& path, const std::string& text) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

std::string AltNames(const std::vector<std::string>& names) {
    std::string r;
    for (const auto& n : names) {
        if (n.rfind("DNS:", 0) == 0 || n.rfind("IP:", 0) == 0) { // written out: kept as it is
            r += (r.empty() ? "" : ",") + n;
            continue;
        }
        r += (r.empty() ? "" : ",") +
             std::string(QHostAddress(QString::fromStdString(n)).isNull() ? "DNS:" : "IP:") + n;
    }
    return r;
}

// The common name: the first name, without a "DNS:" or "IP:" written before it.
std::string CommonNameOf(const std::vector<std::string>& names) {
    const std::string& n = names.front();
    const size_t colon = n.find(':');
    return n.rfind("DNS:", 0) == 0 || n.rfind("IP:", 0) == 0 ? n.substr(colon + 1) : n;
}

// Shared by every new key: a fresh EC key on prime256v1, written without a passphrase (-nodes).
const QStringList EcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

} // namespace

std::string TestPki::Path(const std::string& name) const {
    return (Dir.path() + "/" + QString::fromStdString(name)).toStdString();
}

// Runs in Dir, so relative names such as ca.cnf and the .csr files resolve there. A failure to
// start, an abnormal exit, a nonzero exit code or no finish within 30 s each set Error to the
// command line and stderr. out is filled only on success.
bool TestPki::Run(const QStringList& args, std::string* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setWorkingDirectory(Dir.path());
    p.start("openssl", args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        Error =
            "openssl " + args.join(' ').toStdString() + " failed: " + p.readAllStandardError().toStdString() +
            (p.error() == QProcess::FailedToStart ? " (is openssl installed? make deps installs it)" : "");
        return false;
    }
    if (out) {
        *out = p.readAllStandardOutput().toStdString();
    }
    return true;
}

TestPki::TestPki() {
    if (!Dir.isValid()) {
        Error = "no temporary folder";
        return;
    }
    const std::string d = Dir.path().toStdString();
    // The database, serial and issued paths are the files openssl ca keeps its records in. The
    // "anything" policy asks only for a supplied commonName. unique_subject = no lets several
    // certificates share a subject, as Renew needs.
    const std::string conf = "[ca]\ndefault_ca = testca\n[testca]\ndatabase = " + d +
                             "/index.txt\nnew_certs_dir = " + d + "/issued\ncertificate = " + d +
                             "/ca.pem\nprivate_key = " + d + "/ca.key\nserial = " + d +
                             "/serial\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n"
                             "email_in_dn = no\n[anything]\ncommonName = supplied\n";
    // openssl ca needs the empty index, a starting serial and the issued folder before its first
    // signing.
    if (!WriteText(Path("ca.cnf"), conf) || !WriteText(Path("index.txt"), "") ||
        !WriteText(Path("serial"), "1000\n") || !QDir(Dir.path()).mkpath("issued")) {
        Error = "cannot write the authority's files";
        return;
    }
    // A failure here is reported only through Error, which every issuing method checks first.
    Run(QStringList{"req", "-x509"} + EcKey +
        QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "3650", "-subj",
                    "/CN=Kelvane Test Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
}

// openssl prints a label, "=", then the colon-separated hex digest. Everything after the first "="
// is kept, without the line ending. Then the key pin is derived from the public key.
bool TestPki::Fingerprint(Cert& c) {
    std::string out;
    if (!Run({"x509", "-in", QString::fromStdString(c.CertFile), "-noout", "-fingerprint", "-sha256"},
             &out)) {
        return false;
    }
    const size_t eq = out.find('=');
    if (eq == std::string::npos) {
        Error = "no fingerprint in: " + out;
        return false;
    }
    c.Sha256 = out.substr(eq + 1);
    while (!c.Sha256.empty() && (c.Sha256.back() == '\n' || c.Sha256.back() == '\r')) {
        c.Sha256.pop_back();
    }
    // The key pin, as curl's documentation shows it made: the public key out of the
    // certificate, in DER, hashed with SHA-256 and written in base64.
    const QString pub = QString::fromStdString(c.CertFile + ".pub.pem");
    const QString der = QString::fromStdString(c.CertFile + ".pub.der");
    if (!Run({"x509", "-in", QString::fromStdString(c.CertFile), "-pubkey", "-noout", "-out", pub}) ||
        !Run({"pkey", "-pubin", "-in", pub, "-outform", "DER", "-out", der})) {
        return false;
    }
    QFile f(der);
    if (!f.open(QIODevice::ReadOnly)) {
        Error = "cannot read " + der.toStdString();
        return false;
    }
    // The pin is "sha256//" followed by the base64 of the 32-byte digest, 44 characters long.
    c.KeyPin = "sha256//" +
               QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toBase64().toStdString();
    return true;
}

// start and end go to openssl ca as its date strings. An empty start means valid for 30 days from
// now, and end is then ignored.
TestPki::Cert TestPki::Issue(const std::string& file, const std::vector<std::string>& names,
                             const std::string& start, const std::string& end) {
    Cert c;
    c.CertFile = Path(file + ".pem");
    c.KeyFile = Path(file + ".key");
    const QString csr = QString::fromStdString(file + ".csr");
    const QString ext = QString::fromStdString(file + ".ext");
    // The request's subject CN is the first name, while every name goes into the certificate
    // through the subjectAltName line of the .ext file.
    if (!Error.empty() ||
        !WriteText(Path(file + ".ext"), "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                                            AltNames(names) + "\n") ||
        !Run(QStringList{"req", "-new"} + EcKey +
             QStringList{"-keyout", QString::fromStdString(c.KeyFile), "-out", csr, "-subj",
                         QString::fromStdString("/CN=" + CommonNameOf(names))})) {
        return c;
    }
    // Ok is true only once both signing and fingerprinting succeed. After an earlier failure the
    // paths are filled but Ok stays false.
    c.Ok = Sign(c, csr, ext, start, end);
    return c;
}

// csr and ext are names relative to Dir, where Run works.
bool TestPki::Sign(Cert& c, const QString& csr, const QString& ext, const std::string& start,
                   const std::string& end) {
    // -batch skips openssl ca's confirmations, and -notext keeps the output file to the PEM
    // certificate alone.
    QStringList sign = {"ca",       "-batch", "-notext",
                        "-config",  "ca.cnf", "-in",
                        csr,        "-out",   QString::fromStdString(c.CertFile),
                        "-extfile", ext};
    if (start.empty()) {
        sign << "-days"
             << "30";
    } else {
        sign << "-startdate" << QString::fromStdString(start) << "-enddate" << QString::fromStdString(end);
    }
    return Run(sign) && Fingerprint(c);
}

// Reuses the earlier key. The new certificate gets a new serial and file but the same public key,
// so its KeyPin equals the earlier one while its Sha256 differs.
TestPki::Cert TestPki::Renew(const std::string& file, const Cert& earlier,
                             const std::vector<std::string>& names) {
    Cert c;
    c.CertFile = Path(file + ".pem");
    c.KeyFile = earlier.KeyFile;
    const QString csr = QString::fromStdString(file + ".csr");
    const QString ext = QString::fromStdString(file + ".ext");
    if (!Error.empty() ||
        !WriteText(Path(file + ".ext"), "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                                            AltNames(names) + "\n") ||
        !Run({"req", "-new", "-key", QString::fromStdString(earlier.KeyFile), "-out", csr, "-subj",
              QString::fromStdString("/CN=" + CommonNameOf(names))})) {
        return c;
    }
    c.Ok = Sign(c, csr, ext, "", "");
    return c;
}

// A CA:TRUE certificate signed by the authority, for use with IssueUnder. Its CN carries the file
// name, so two intermediates have different subjects.
TestPki::Cert TestPki::Intermediate(const std::string& file) {
    Cert c;
    c.CertFile = Path(file + ".pem");
    c.KeyFile = Path(file + ".key");
    const QString csr = QString::fromStdString(file + ".csr");
    const QString ext = QString::fromStdString(file + ".ext");
    if (!Error.empty() ||
        !WriteText(Path(file + ".ext"),
                   "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n") ||
        !Run(QStringList{"req", "-new"} + EcKey +
             QStringList{"-keyout", QString::fromStdString(c.KeyFile), "-out", csr, "-subj",
                         QString::fromStdString("/CN=Kelvane Test Intermediate " + file)})) {
        return c;
    }
    c.Ok = Sign(c, csr, ext, "", "");
    return c;
}

// The leaf is signed by the intermediate with openssl x509 -req rather than openssl ca.
// -CAcreateserial makes a serial file for the intermediate, and the authority's index is not used.
TestPki::Cert TestPki::IssueUnder(const Cert& intermediate, const std::string& file,
                                  const std::vector<std::string>& names) {
    Cert c;
    c.CertFile = Path(file + ".pem");
    c.KeyFile = Path(file + ".key");
    c.ChainFile = Path(file + ".chain.pem");
    const QString csr = QString::fromStdString(file + ".csr");
    const QString ext = QString::fromStdString(file + ".ext");
    if (!Error.empty() ||
        !WriteText(Path(file + ".ext"), "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                                            AltNames(names) + "\n") ||
        !Run(QStringList{"req", "-new"} + EcKey +
             QStringList{"-keyout", QString::fromStdString(c.KeyFile), "-out", csr, "-subj",
                         QString::fromStdString("/CN=" + CommonNameOf(names))}) ||
        !Run({"x509", "-req", "-in", csr, "-CA", QString::fromStdString(intermediate.CertFile), "-CAkey",
              QString::fromStdString(intermediate.KeyFile), "-CAcreateserial", "-days", "30", "-sha256",
              "-extfile", ext, "-out", QString::fromStdString(c.CertFile)}) ||
        !Fingerprint(c)) {
        return c;
    }
    // ChainFile holds the leaf followed by the intermediate, the order in which a server sends
    // them, without the authority.
    QFile leaf(QString::fromStdString(c.CertFile)), mid(QString::fromStdString(intermediate.CertFile));
    if (!leaf.open(QIODevice::ReadOnly) || !mid.open(QIODevice::ReadOnly)) {
        Error = "cannot read the certificates for the chain";
        return c;
    }
    // Ok is set only here, so a failed chain write leaves the other fields filled but Ok false.
    c.Ok = WriteText(c.ChainFile, (leaf.readAll() + mid.readAll()).toStdString());
    return c;
}

// A client certificate with extendedKeyUsage clientAuth and no subjectAltName; the name appears
// only in the CN.
TestPki::Cert TestPki::Client(const std::string& file, const std::string& name) {
    Cert c;
    c.CertFile = Path(file + ".pem");
    c.KeyFile = Path(file + ".key");
    const QString csr = QString::fromStdString(file + ".csr");
    const QString ext = QString::fromStdString(file + ".ext");
    if (!Error.empty() ||
        !WriteText(
            Path(file + ".ext"),
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n") ||
        !Run(QStringList{"req", "-new"} + EcKey +
             QStringList{"-keyout", QString::fromStdString(c.KeyFile), "-out", csr, "-subj",
                         QString::fromStdString("/CN=" + name)})) {
        return c;
    }
    c.Ok = Sign(c, csr, ext, "", "");
    return c;
}

// Describes the authority itself. No new certificate is made; only the .pub files that Fingerprint
// writes next to its certificate are added.
TestPki::Cert TestPki::Authority() {
    Cert c;
    c.CertFile = CaFile();
    c.KeyFile = Path("ca.key");
    c.Ok = Error.empty() && Fingerprint(c);
    return c;
}

// Signed by its own key through -x509, so it chains to no authority. The names go in through
// -addext rather than through an extension file.
TestPki::Cert TestPki::SelfSigned(const std::string& file, const std::vector<std::string>& names) {
    Cert c;
    c.CertFile = Path(file + ".pem");
    c.KeyFile = Path(file + ".key");
    c.Ok = Error.empty() &&
           Run(QStringList{"req", "-x509"} + EcKey +
               QStringList{"-keyout", QString::fromStdString(c.KeyFile), "-out",
                           QString::fromStdString(c.CertFile), "-days", "30", "-subj",
                           QString::fromStdString("/CN=" + CommonNameOf(names)), "-addext",
                           QString::fromStdString("subjectAltName=" + AltNames(names))}) &&
           Fingerprint(c);
    return c;
}

} // namespace kel::test
