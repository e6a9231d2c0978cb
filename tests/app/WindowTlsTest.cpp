// The window's part in https: the trust settings of our own section reach the client, the fetch
// logs which trust it used, and the settings file keeps the section through a close.
#include "app/window/HX27u1.h"

#include "testsupport/Fakes.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/TableResolver.h"
#include "testsupport/net/TestPki.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> r;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
        r.push_back(b.text().toStdString());
    }
    return r;
}

// Would catch [Kelvane] trust settings that never reach the client, a fetch that does not say
// which trust it used, or a close that drops the section from the settings file.
TEST(WindowTls, TrustFromOurOwnSectionIsUsedLoggedAndKept) {
    kel::test::TestPki pki;
    const kel::test::TestPki::Cert self = pki.SelfSigned("self", {"plant.test"});
    ASSERT_TRUE(self.Ok) << pki.Error;
    kel::test::CannedServer server;
    ASSERT_TRUE(server.UseTls(self.CertFile, self.KeyFile));
    server.Add(kel::test::HttpResponse("200 OK", "<html>page</html>"));

    kel::test::WindowInFolder f;
    ASSERT_TRUE(f.Dir.isValid());
    {
        QFile ini(QStringLiteral("Wy3ini.txt"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[Data]\r\nURL=https://plant.test:" + std::to_string(server.Port()) +
                   "/harvest.htm\r\n\r\n[Kelvane]\r\nTlsPinSha256=" + self.Sha256 + "\r\nTlsCaFile=\r\n\r\n")
                      .c_str());
    }
    f.Resolver.Add("plant.test", "127.0.0.1");
    f.MakeWindow();
    f.W->show();
    EXPECT_EQ(self.Sha256, f.W->Fetch().Request.Tls.PinSha256);
    EXPECT_EQ("", f.W->Fetch().Request.Tls.CaFile);

    f.W->Fetch().GetHTML();
    const auto lines = Lines(f.W->DisplayMemo);
    const std::string trust = "TLS trust: only the certificate with SHA-256 fingerprint " + self.Sha256;
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), trust));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "StatusCode = 200"));

    f.W->close();
    f.CloseWindow();
    QFile saved(QStringLiteral("Wy3ini.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_TRUE(bytes.contains(("[Kelvane]\r\nTlsPinSha256=" + self.Sha256 + "\r\nTlsCaFile=\r\n").c_str()))
        << bytes.toStdString();
}

} // namespace
