// The endpoint opened to a network: TLS with a certificate the test makes, Basic logins checked
// against bcrypt hashes made by htpasswd (apache2-utils), the refusals of a set-up that would
// serve other machines unprotected, and a real Prometheus scraping it as docs/prometheus shows
// (scheme https, tls_config, basic_auth). Every client is curl or Prometheus on 127.0.0.1.
#include "export/server/MetricsServer.h"

#include "RawHttp.h"
#include "testsupport/net/RealServers.h"
#include "testsupport/net/SuiteCerts.h"
#include "testsupport/net/TestPki.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kel {
namespace {

using test::HttpGet;
using test::HttpResult;
using test::RunTool;
using test::TestPki;

const std::string Text = "# TYPE kelvane_test_value gauge\nkelvane_test_value 42\n";

// A file only its owner may read, as a users file or a key must be.
void WriteSecret(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
}

// The authority, the endpoint's certificate (for 127.0.0.1) and a users file, once per suite.
struct TlsSetup {
    TestPki Pki;
    TestPki::Cert Server, Other;
    QTemporaryDir Dir;
    std::string Users;
    std::string Error;
    TlsSetup() {
        Server = Pki.Issue("endpoint", {"127.0.0.1", "localhost"});
        Other = Pki.Issue("other", {"other.test"});
        const std::string htpasswd = test::FindProgram("htpasswd");
        if (htpasswd.empty()) {
            Error = "htpasswd is not installed (apache2-utils; make deps installs it)";
            return;
        }
        std::string lines = "# scrapers\n\n";
        for (const auto& [user, password] : {std::pair{"prometheus", "sc:rape pass"}, {"second", "other"}}) {
            const test::ToolResult r = RunTool({htpasswd, "-nbB", user, password});
            if (r.ExitCode != 0) {
                Error = "htpasswd failed: " + r.Output;
                return;
            }
            lines += r.Output.substr(0, r.Output.find('\n') + 1);
        }
        Users = Dir.path().toStdString() + "/users";
        WriteSecret(Users, lines);
    }
    bool Ok() const { return Server.Ok && Other.Ok && Error.empty() && Pki.Error.empty(); }
};

class MetricsTls : public kel::test::SuiteCerts<TlsSetup> {
protected:
    void SetUp() override { ASSERT_TRUE(C->Ok()) << C->Error << C->Pki.Error; }

    MetricsServerOptions Secure() const {
        MetricsServerOptions o;
        o.TlsCertFile = C->Server.CertFile;
        o.TlsKeyFile = C->Server.KeyFile;
        o.UsersFile = C->Users;
        return o;
    }

    // curl against the endpoint: "<status>" and the body, or "exit <code>" when it got no answer.
    static std::string Curl(uint16_t port, const std::vector<std::string>& extra,
                            const std::string& scheme = "https") {
        std::vector<std::string> argv = {test::FindProgram("curl"), "-s", "--max-time",    "5", "--cacert",
                                         C->Pki.CaFile(),           "-w", "\n%{http_code}"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(scheme + "://127.0.0.1:" + std::to_string(port) + "/metrics");
        const test::ToolResult r = RunTool(argv);
        if (r.ExitCode != 0) {
            return "exit " + std::to_string(r.ExitCode);
        }
        const size_t nl = r.Output.rfind('\n');
        return r.Output.substr(nl + 1) + " " + r.Output.substr(0, nl);
    }
};

// Would catch a scrape served without TLS or without the right login, a wrong password or an
// unknown user let through, a hash compared as text instead of through bcrypt, or no challenge
// for a scraper that sent no login.
TEST_F(MetricsTls, TlsAndLoginAgainstCurl) {
    MetricsServer server;
    server.Publish(Text);
    ASSERT_EQ("", server.Start(Secure()));
    const uint16_t port = server.Port();
    ASSERT_NE(0, port);
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Scheme;
        std::string Result;
    } cases[] = {
        {"right login", {"-u", "prometheus:sc:rape pass"}, "https", "200 " + Text},
        {"the second user", {"-u", "second:other"}, "https", "200 " + Text},
        {"wrong password", {"-u", "prometheus:sc:rape pas"}, "https", "401 Unauthorized\n"},
        {"another user's password", {"-u", "second:sc:rape pass"}, "https", "401 Unauthorized\n"},
        {"unknown user", {"-u", "nobody:other"}, "https", "401 Unauthorized\n"},
        {"the hash as the password", {"-u", "second:$2y$05$"}, "https", "401 Unauthorized\n"},
        {"no login", {}, "https", "401 Unauthorized\n"},
        {"plain http to the TLS port", {"-u", "prometheus:sc:rape pass"}, "http", "exit 52"},
        {"TLS 1.1 at most",
         {"-u", "prometheus:sc:rape pass", "--tlsv1.1", "--tls-max", "1.1"},
         "https",
         "exit 35"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Result, Curl(port, c.Args, c.Scheme));
    }
    // The challenge names the scheme.
    const test::ToolResult r =
        RunTool({test::FindProgram("curl"), "-s", "-D", "-", "-o", "/dev/null", "--cacert", C->Pki.CaFile(),
                 "https://127.0.0.1:" + std::to_string(port) + "/metrics"});
    EXPECT_NE(std::string::npos, r.Output.find("WWW-Authenticate: Basic realm=\"kelvane metrics\""))
        << r.Output;
    EXPECT_EQ(2u, server.Scrapes());
}

// Would catch a TLS endpoint that stops accepting after a burst of connections that never start
// their handshake (Qt's own TLS server stopped at 30 such connections until one timed out, and
// not when its client went), or one that connections held open without a handshake, or stuck in
// one, lock a scraper out: after each burst, and while the held connections are still open, a
// scrape with the right login is answered.
TEST_F(MetricsTls, BurstsAndHeldConnectionsDoNotStopTheEndpoint) {
    MetricsServer server;
    server.Publish(Text);
    ASSERT_EQ("", server.Start(Secure()));
    const uint16_t port = server.Port();
    struct Case {
        const char* Name;
        int Count;
        std::string Sends;
        bool Hold;
    } cases[] = {
        {"100 that connect and close at once", 100, "", false},
        {"100 that send the start of a TLS record and close", 100, std::string("\x16\x03\x01", 3), false},
        {"60 held open, silent", 60, "", true},
        {"60 held open in a handshake they never finish", 60, std::string("\x16\x03\x01\x02\x00\x01", 6),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::unique_ptr<test::RawConn>> conns;
        for (int i = 0; i < c.Count; ++i) {
            conns.push_back(std::make_unique<test::RawConn>(port, 2000));
            ASSERT_TRUE(conns.back()->Connected);
            if (!c.Sends.empty()) {
                conns.back()->Send(c.Sends);
            }
            if (!c.Hold) {
                conns.pop_back();
            }
        }
        EXPECT_EQ("200 " + Text, Curl(port, {"-u", "prometheus:sc:rape pass"}));
    }
    EXPECT_EQ("200 " + Text, Curl(port, {"-u", "prometheus:sc:rape pass"}));
}

// Would catch scrapers' open TLS connections closed to make room for connections that never
// start a handshake, or for ones held open after their handshake without a request: at the cap,
// those that have sent nothing go first, then those never served, and the served ones stay.
TEST_F(MetricsTls, AtTheCapSilentAndIdleConnectionsMakeWayFirst) {
    MetricsServerLimits limits;
    limits.MaxConnections = 4;
    MetricsServer server(limits);
    server.Publish(Text);
    ASSERT_EQ("", server.Start(Secure()));
    const uint16_t port = server.Port();
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(QString::fromStdString(C->Pki.CaFile()));
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                               QByteArray("second:other").toBase64() + "\r\n\r\n";
    // One request on an open TLS connection: its status line, or "" when none came.
    const auto exchange = [&request](QSslSocket& s) {
        s.write(request);
        QByteArray in;
        while (!in.contains("\r\n\r\n" + QByteArray(Text.c_str())) && s.waitForReadyRead(10000)) {
            in += s.readAll();
        }
        return in.left(in.indexOf("\r\n")).toStdString();
    };
    const auto connect = [&ca, port] {
        auto s = std::make_unique<QSslSocket>();
        QSslConfiguration conf = s->sslConfiguration();
        conf.setCaCertificates(ca);
        s->setSslConfiguration(conf);
        s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(s->waitForEncrypted(10000)) << s->errorString().toStdString();
        return s;
    };
    std::vector<std::unique_ptr<QSslSocket>> scrapers;
    for (int i = 0; i < 2; ++i) {
        scrapers.push_back(connect());
        EXPECT_EQ("HTTP/1.1 200 OK", exchange(*scrapers.back()));
    }
    std::vector<std::unique_ptr<test::RawConn>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<test::RawConn>(port, 2000));
    }
    EXPECT_EQ("200 " + Text, Curl(port, {"-u", "second:other"}));
    for (auto& s : scrapers) {
        EXPECT_EQ(QAbstractSocket::ConnectedState, s->state());
        EXPECT_EQ("HTTP/1.1 200 OK", exchange(*s));
    }
    // The silent ones beyond the cap were closed, the oldest first.
    std::string rest;
    EXPECT_TRUE(silent[0]->ReadToClose(rest));

    // Two held open after their handshake, newer than the scrapers' last exchange: the next
    // newcomer closes the older of them, not the quietest scraper.
    std::vector<std::unique_ptr<QSslSocket>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(connect());
    }
    EXPECT_EQ("200 " + Text, Curl(port, {"-u", "second:other"}));
    EXPECT_FALSE(idle[0]->waitForReadyRead(5000));
    EXPECT_EQ(QAbstractSocket::UnconnectedState, idle[0]->state());
    for (auto& s : scrapers) {
        EXPECT_EQ("HTTP/1.1 200 OK", exchange(*s));
    }
}

// Would catch the minimum TLS version ignored.
TEST_F(MetricsTls, MinimumTlsVersion) {
    MetricsServer server;
    server.Publish(Text);
    MetricsServerOptions o = Secure();
    o.MinTlsVersion = "1.3";
    ASSERT_EQ("", server.Start(o));
    EXPECT_EQ("exit 35", Curl(server.Port(), {"-u", "second:other", "--tls-max", "1.2"}));
    EXPECT_EQ("200 " + Text, Curl(server.Port(), {"-u", "second:other", "--tlsv1.3"}));
}

// Would catch the client authorities ignored: a scraper without a certificate from them served.
TEST_F(MetricsTls, ClientCertificatesWhenAuthoritiesAreGiven) {
    const TestPki::Cert client = C->Pki.Client("scraper", "scraper");
    ASSERT_TRUE(client.Ok) << C->Pki.Error;
    MetricsServer server;
    server.Publish(Text);
    MetricsServerOptions o = Secure();
    o.TlsClientCaFile = C->Pki.CaFile();
    ASSERT_EQ("", server.Start(o));
    const std::string without = Curl(server.Port(), {"-u", "second:other"});
    EXPECT_EQ(0u, without.find("exit ")) << without;
    EXPECT_EQ("200 " + Text, Curl(server.Port(), {"-u", "second:other", "--cert", client.CertFile, "--key",
                                                  client.KeyFile}));
    EXPECT_EQ(1u, server.Scrapes());
}

// Would catch bcrypt checked wrongly: a right password refused, a wrong one or another kind of
// hash accepted.
TEST(MetricsLogin, BcryptThroughTheSystemsCrypt) {
    const std::string hash = "$2y$05$O1KLsa.ZLKTR18Nj3vYfWeb5X6DhOsdK4.S8NDTA4eqEcuYgZufFG"; // htpasswd -nbB
    EXPECT_TRUE(BcryptMatches("s3cret", hash));
    EXPECT_FALSE(BcryptMatches("s3cre", hash));
    EXPECT_FALSE(BcryptMatches("s3cret ", hash));
    EXPECT_FALSE(BcryptMatches("", hash));
    EXPECT_FALSE(BcryptMatches("s3cret", "$apr1$abcdefgh$0123456789abcdefghijkl"));
    EXPECT_FALSE(BcryptMatches("s3cret", hash.substr(0, 59)));
}

// Would catch a set-up that serves other machines without TLS and a login, or a bad TLS or users
// file, started anyway or refused without a line that says what to fix; a key or users file
// others may read (or a link in its place) used; a certificate refused for being readable.
TEST_F(MetricsTls, RefusalsSayWhatToFix) {
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    WriteSecret(
        d + "/bad-users",
        "prometheus:$2y$05$O1KLsa.ZLKTR18Nj3vYfWeb5X6DhOsdK4.S8NDTA4eqEcuYgZufFG\nsecond:plaintext\n");
    WriteSecret(d + "/bad-cost", "prometheus:$2y$99$O1KLsa.ZLKTR18Nj3vYfWeb5X6DhOsdK4.S8NDTA4eqEcuYgZufFG\n");
    WriteSecret(d + "/no-users", "# nobody\n");
    ASSERT_EQ(0, ::mkfifo((d + "/fifo").c_str(), 0600));
    // The users file and the key as others may read them, and the key through a link.
    std::ifstream users(C->Users);
    std::ofstream(d + "/users-0644") << users.rdbuf();
    ::chmod((d + "/users-0644").c_str(), 0644);
    std::ifstream key(C->Server.KeyFile);
    std::ofstream(d + "/key-0640") << key.rdbuf();
    ::chmod((d + "/key-0640").c_str(), 0640);
    ASSERT_EQ(0, ::symlink(C->Server.KeyFile.c_str(), (d + "/key-link").c_str()));
    // A certificate others may read is as it should be.
    std::ifstream cert(C->Server.CertFile);
    std::ofstream(d + "/cert-0644") << cert.rdbuf();
    ::chmod((d + "/cert-0644").c_str(), 0644);
    const std::string exposed =
        "Metrics endpoint not started: 0.0.0.0 can be reached from other machines: the "
        "endpoint serves there only with TLS (MetricsTlsCertFile, MetricsTlsKeyFile) and a "
        "login (MetricsUsersFile) in [Kelvane], or open when MetricsOpen=1 says so.";
    struct Case {
        const char* Name;
        std::function<void(MetricsServerOptions&)> Set;
        std::string Error;
    } cases[] = {
        {"any address, neither",
         [](MetricsServerOptions& o) {
             o = {};
             o.Address = "0.0.0.0";
             o.AddressWritten = true;
         },
         exposed},
        {"any address, TLS without a login",
         [](MetricsServerOptions& o) {
             o.Address = "0.0.0.0";
             o.AddressWritten = true;
             o.UsersFile.clear();
         },
         exposed},
        {"any address, a login without TLS",
         [](MetricsServerOptions& o) {
             o.Address = "0.0.0.0";
             o.AddressWritten = true;
             o.TlsCertFile.clear();
             o.TlsKeyFile.clear();
         },
         exposed},
        {"certificate without key", [](MetricsServerOptions& o) { o.TlsKeyFile.clear(); },
         "Metrics endpoint not started: MetricsTlsCertFile and MetricsTlsKeyFile in [Kelvane] go together; "
         "only "
         "one is set."},
        {"another certificate's key", [](MetricsServerOptions& o) { o.TlsKeyFile = C->Other.KeyFile; },
         "Metrics endpoint not started: the key in \"" + C->Other.KeyFile +
             "\" is not the key of the certificate in \"" + C->Server.CertFile + "\"."},
        {"certificate file is a FIFO", [&d](MetricsServerOptions& o) { o.TlsCertFile = d + "/fifo"; },
         "Metrics endpoint not started: cannot read a certificate from \"" + d +
             "/fifo\": not a regular file."},
        {"key file holds no key",
         [&d](MetricsServerOptions& o) {
             WriteSecret(d + "/not-a-key",
                         "-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n");
             o.TlsKeyFile = d + "/not-a-key";
         },
         "Metrics endpoint not started: cannot read a private key from \"" + d +
             "/not-a-key\": no unencrypted PEM key in it."},
        {"key file others may read", [&d](MetricsServerOptions& o) { o.TlsKeyFile = d + "/key-0640"; },
         "Metrics endpoint not started: cannot read a private key from \"" + d +
             "/key-0640\": may be read by others (chmod 600 it)."},
        {"key file through a link", [&d](MetricsServerOptions& o) { o.TlsKeyFile = d + "/key-link"; },
         "Metrics endpoint not started: cannot read a private key from \"" + d +
             "/key-link\": is a link (name the file itself)."},
        {"users file others may read", [&d](MetricsServerOptions& o) { o.UsersFile = d + "/users-0644"; },
         "Metrics endpoint not started: cannot read the users file \"" + d +
             "/users-0644\": may be read by others (chmod 600 it)."},
        {"a bcrypt cost beyond 31", [&d](MetricsServerOptions& o) { o.UsersFile = d + "/bad-cost"; },
         "Metrics endpoint not started: line 1 of the users file \"" + d +
             "/bad-cost\" is not a user and a bcrypt hash (user:$2y$..., as htpasswd -B writes it)."},
        {"a certificate others may read", [&d](MetricsServerOptions& o) { o.TlsCertFile = d + "/cert-0644"; },
         ""},
        {"TLS 1.1", [](MetricsServerOptions& o) { o.MinTlsVersion = "1.1"; },
         "Metrics endpoint not started: MetricsTlsMinVersion \"1.1\" in [Kelvane] is not 1.2 or 1.3."},
        {"a line without a bcrypt hash", [&d](MetricsServerOptions& o) { o.UsersFile = d + "/bad-users"; },
         "Metrics endpoint not started: line 2 of the users file \"" + d +
             "/bad-users\" is not a user and a bcrypt hash (user:$2y$..., as htpasswd -B writes it)."},
        {"no user", [&d](MetricsServerOptions& o) { o.UsersFile = d + "/no-users"; },
         "Metrics endpoint not started: the users file \"" + d + "/no-users\" names no user."},
        {"users file is a FIFO", [&d](MetricsServerOptions& o) { o.UsersFile = d + "/fifo"; },
         "Metrics endpoint not started: cannot read the users file \"" + d + "/fifo\": not a regular file."},
        {"missing users file", [&d](MetricsServerOptions& o) { o.UsersFile = d + "/missing"; },
         "Metrics endpoint not started: cannot read the users file \"" + d +
             "/missing\": cannot be opened (No such file or directory)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MetricsServerOptions o = Secure();
        c.Set(o);
        MetricsServer server;
        EXPECT_EQ(c.Error, server.Start(o));
        EXPECT_EQ(c.Error.empty(), server.Port() != 0);
    }
}

// Would catch an IPv4-mapped loopback address accepted as loopback and then failing with
// "Unsupported socket operation": it is served on the IPv4 address it maps.
TEST(MetricsBind, Ipv4MappedLoopbackIsServedOnIpv4) {
    MetricsServer server;
    server.Publish(Text);
    ASSERT_EQ("", server.Start("::ffff:127.0.0.1", 0, true));
    ASSERT_NE(0, server.Port());
    const HttpResult r = HttpGet(server.Port(), "/metrics");
    EXPECT_EQ(200, r.Status);
    EXPECT_EQ(Text, r.Body);
}

QJsonArray Query(uint16_t port, const std::string& query) {
    const QByteArray q = QUrl::toPercentEncoding(QString::fromStdString(query));
    const HttpResult r = HttpGet(port, "/api/v1/query?query=" + q.toStdString(), 5000);
    if (r.Status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))
        .object()["data"]
        .toObject()["result"]
        .toArray();
}

// Would catch an endpoint that a real Prometheus cannot scrape as docs/prometheus/README.md
// shows it (scheme https, tls_config with the authority, basic_auth with a password file), or one
// that a scrape with a wrong password, without a login or over plain http can read: one
// Prometheus, one job for each, and only the first is up.
TEST_F(MetricsTls, RealPrometheusScrapesOverHttpsWithALogin) {
    const std::string prometheus = test::FindProgram("prometheus");
    if (prometheus.empty()) {
        GTEST_SKIP() << "prometheus is not installed (make deps installs it)";
    }
    MetricsServer server;
    server.Publish(Text);
    ASSERT_EQ("", server.Start(Secure()));
    const std::string target = "127.0.0.1:" + std::to_string(server.Port());
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    std::ofstream(d + "/right") << "sc:rape pass\n"; // Prometheus drops the line end
    std::ofstream(d + "/wrong") << "sc:rape\n";
    {
        std::ofstream cfg(d + "/prometheus.yml");
        cfg << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
            << "scrape_configs:\n";
        const auto job = [&](const std::string& name, const std::string& scheme,
                             const std::string& passwordFile) {
            cfg << "  - job_name: " << name << "\n    scheme: " << scheme
                << "\n    tls_config:\n      ca_file: " << C->Pki.CaFile() << "\n";
            if (!passwordFile.empty()) {
                cfg << "    basic_auth:\n      username: prometheus\n      password_file: " << passwordFile
                    << "\n";
            }
            cfg << "    static_configs:\n      - targets: [\"" << target << "\"]\n";
        };
        job("right", "https", d + "/right");
        job("wrong", "https", d + "/wrong");
        job("none", "https", "");
        job("plain", "http", d + "/right");
    }
    const uint16_t apiPort = test::FreeLoopbackPort();
    QProcess prom;
    prom.setProgram(QString::fromStdString(prometheus));
    prom.setArguments({QString::fromStdString("--config.file=" + d + "/prometheus.yml"),
                       QString::fromStdString("--storage.tsdb.path=" + d + "/data"),
                       QString::fromStdString("--web.listen-address=127.0.0.1:" + std::to_string(apiPort)),
                       QStringLiteral("--log.level=warn")});
    prom.setProcessChannelMode(QProcess::MergedChannels);
    prom.setStandardOutputFile(dir.filePath(QStringLiteral("prometheus.log")));
    prom.start();
    ASSERT_TRUE(prom.waitForStarted(10000));

    std::map<std::string, std::string> up;
    std::string value;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (const auto& r : Query(apiPort, "up")) {
            up[r.toObject()["metric"].toObject()["job"].toString().toStdString()] =
                r.toObject()["value"].toArray()[1].toString().toStdString();
        }
        const QJsonArray v = Query(apiPort, "kelvane_test_value{job=\"right\"}");
        if (!v.isEmpty()) {
            value = v[0].toObject()["value"].toArray()[1].toString().toStdString();
        }
        if ((up.size() == 4 && !value.empty()) ||
            std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::cout << "[https round trip] up: right=" << up["right"] << " wrong=" << up["wrong"]
              << " none=" << up["none"] << " plain=" << up["plain"] << "; kelvane_test_value=" << value
              << " after " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
    EXPECT_EQ("1", up["right"]);
    EXPECT_EQ("0", up["wrong"]);
    EXPECT_EQ("0", up["none"]);
    EXPECT_EQ("0", up["plain"]);
    EXPECT_EQ("42", value);
    // Only the right job's scrapes were answered with the text.
    EXPECT_EQ(0, Query(apiPort, "kelvane_test_value{job!=\"right\"}").size());

    prom.terminate();
    if (!prom.waitForFinished(10000)) {
        prom.kill();
        prom.waitForFinished(5000);
    }
    if (HasFailure()) {
        std::ifstream log(d + "/prometheus.log");
        std::cout << std::string(std::istreambuf_iterator<char>(log), {});
    }
}

} // namespace
} // namespace kel
