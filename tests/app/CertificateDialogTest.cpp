// The server certificate dialog, headless, against scripted TLS servers on 127.0.0.1 with
// certificates made by openssl: pinning a key, a renewed key beside the pinned one, cancelling,
// and a copy that cannot be kept. Test host names resolve through the table resolver only.
// With KELVANE_SNAPSHOT_DIR set, the dialogs are also rendered there as PNG files for a look.
#include "app/trust/CertificateDialog.h"

#include "testsupport/net/CannedServer.h"
#include "testsupport/net/SuiteCerts.h"
#include "testsupport/net/TableResolver.h"
#include "testsupport/net/TestPki.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kel {
namespace {

using test::CannedReply;
using test::CannedServer;
using test::TestPki;

struct Certs {
    TestPki Pki;
    TestPki::Cert Old, Renewed, Other;
    Certs() {
        Old = Pki.SelfSigned("old", {"status.test"});
        Renewed = Pki.SelfSigned("renewed", {"status.test"});
        Other = Pki.SelfSigned("other", {"other.test"});
    }
    bool Ok() const { return Old.Ok && Renewed.Ok && Other.Ok; }
};

QSslCertificate CertIn(const std::string& file) {
    QFile f(QString::fromStdString(file));
    return f.open(QIODevice::ReadOnly) ? QSslCertificate(f.readAll(), QSsl::Pem) : QSslCertificate();
}

std::string Text(const QLabel* l) {
    return l->text().toStdString();
}

void Snapshot(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("KELVANE_SNAPSHOT_DIR");
    if (!dir.isEmpty()) {
        w.show();
        QApplication::processEvents();
        EXPECT_TRUE(w.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name))));
    }
}

class CertificateDialogTest : public kel::test::SuiteCerts<Certs> {
protected:

    void SetUp() override {
        ASSERT_TRUE(C->Ok()) << C->Pki.Error;
        ASSERT_TRUE(Dir.isValid());
        Res.Add("status.test", "127.0.0.1");
        Opt.Lookup = &Res;
        Opt.DeadlineMs = 5000;
        Copy = Dir.filePath(QStringLiteral("kelvane-pinned-certificate.pem")).toStdString();
    }

    // A TLS server with the certificate, holding each connection open.
    std::unique_ptr<CannedServer> Serve(const TestPki::Cert& cert) {
        auto s = std::make_unique<CannedServer>();
        EXPECT_TRUE(s->UseTls(cert.CertFile, cert.KeyFile));
        s->Add(CannedReply::Hang());
        s->Add(CannedReply::Hang());
        Opt.Url = "https://status.test:" + std::to_string(s->Port()) + "/status.htm";
        Where = "status.test:" + std::to_string(s->Port());
        return s;
    }

    bool WaitRead(const CertificateDialog& d) {
        return QTest::qWaitFor([&d] { return d.Read(); }, 10000);
    }

    QTemporaryDir Dir;
    test::TableResolver Res;
    CertificateProbeOptions Opt;
    std::string Copy;
    std::string Where;
};


// Catches a dialog that blocks while reading (no reading line), shows another certificate's facts
// or the comparison without a pin, returns something other than the server's key pin, or pins
// without keeping the certificate it pinned.
TEST_F(CertificateDialogTest, PinThisKeyReturnsThePinAndKeepsTheCertificate) {
    auto server = Serve(C->Old);
    CertificateDialog d(Opt, "", Copy);
    EXPECT_EQ("Server certificate", d.windowTitle().toStdString());
    EXPECT_EQ("Reading the certificate of " + Where + "...", Text(d.Status));
    EXPECT_FALSE(d.PinButton->isEnabled());
    ASSERT_TRUE(WaitRead(d));
    EXPECT_EQ("Certificate of " + Where, Text(d.Status));
    EXPECT_FALSE(d.Comparing());
    EXPECT_TRUE(d.OldHeader->isHidden());
    EXPECT_TRUE(d.KeyPin.Old->isHidden());
    EXPECT_EQ("CN=status.test", Text(d.Subject.New));
    EXPECT_EQ("CN=status.test", Text(d.Issuer.New));
    EXPECT_EQ("status.test", Text(d.Names.New));
    EXPECT_EQ(C->Old.KeyPin, Text(d.KeyPin.New));
    EXPECT_EQ(C->Old.Sha256,
              d.Fingerprint.New->text().replace(QLatin1Char('\n'), QLatin1Char(':')).toStdString());
    EXPECT_FALSE(Text(d.ValidUntil.New).empty());
    EXPECT_EQ("Without a pin: refused (TLS certificate is self-signed)", Text(d.Trust));
    EXPECT_EQ("No pin is set.", Text(d.Pins));
    ASSERT_EQ(1, d.Chain->count());
    EXPECT_EQ(
        0, d.Chain->item(0)->text().indexOf(QStringLiteral("1. CN=status.test; issued by CN=status.test")));
    EXPECT_EQ("Pin this key", d.PinButton->text().toStdString());
    EXPECT_EQ("Pin this key", d.PinButton->accessibleName().toStdString());
    EXPECT_EQ("Key pin", d.KeyPin.New->accessibleName().toStdString());
    Snapshot(d, "kelvane-certificate.png");

    d.PinButton->click();
    EXPECT_EQ(QDialog::Accepted, d.result());
    EXPECT_EQ(std::optional<std::string>(C->Old.KeyPin), d.Chosen());
    EXPECT_EQ(CertIn(C->Old.CertFile), CertIn(Copy));
    EXPECT_EQ("", server->Requests().at(0)); // the reading sent nothing but the handshake
}

// Catches a renewal shown without what was pinned, the differences not marked (or marked where
// nothing changed), a copy of another certificate taken for the pinned one, and "Pin the new
// key" returning the old pin or leaving the old copy.
TEST_F(CertificateDialogTest, RenewedKeyShowsOldAndNewSideBySide) {
    struct Case {
        const char* Name;
        const TestPki::Cert* Kept; // the copy beside the settings file; null: none
        bool ShowsCopy;
    };
    const Case cases[] = {
        {"copy of the pinned certificate kept", &C->Old, true},
        {"no copy kept", nullptr, false},
        {"copy of another certificate", &C->Other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(QString::fromStdString(Copy));
        if (c.Kept != nullptr) {
            ASSERT_TRUE(QFile::copy(QString::fromStdString(c.Kept->CertFile), QString::fromStdString(Copy)));
        }
        auto server = Serve(C->Renewed); // the building's server restarted with a new key
        CertificateDialog d(Opt, C->Old.KeyPin, Copy);
        ASSERT_TRUE(WaitRead(d));
        EXPECT_TRUE(d.Comparing());
        EXPECT_FALSE(d.OldHeader->isHidden());
        EXPECT_FALSE(d.KeyPin.Old->isHidden());
        EXPECT_EQ(C->Old.KeyPin, Text(d.KeyPin.Old));
        EXPECT_EQ(C->Renewed.KeyPin, Text(d.KeyPin.New));
        EXPECT_EQ("changed", Text(d.KeyPin.Diff));
        EXPECT_EQ("CN=status.test", Text(d.Subject.New));
        if (c.ShowsCopy) {
            EXPECT_EQ("CN=status.test", Text(d.Subject.Old));
            EXPECT_EQ("", Text(d.Subject.Diff)); // same name, new key
            EXPECT_EQ(C->Old.Sha256,
                      d.Fingerprint.Old->text().replace(QLatin1Char('\n'), QLatin1Char(':')).toStdString());
            EXPECT_EQ("changed", Text(d.Fingerprint.Diff));
            EXPECT_FALSE(Text(d.ValidUntil.Old).empty());
            EXPECT_NE(std::string::npos, Text(d.Status).find("the pinned certificate is on the left"));
            Snapshot(d, "kelvane-certificate-renewed.png");
        } else {
            EXPECT_EQ("", Text(d.Subject.Old));
            EXPECT_EQ("", Text(d.Fingerprint.Old));
            EXPECT_EQ("", Text(d.Subject.Diff));
            EXPECT_NE(std::string::npos, Text(d.Status).find("no copy of the pinned certificate"));
        }
        EXPECT_EQ("The pin now set does not match: TLS certificate chain holds none of the pinned keys. Pin "
                  "the new "
                  "key only if the building's certificate was renewed.",
                  Text(d.Pins));
        EXPECT_EQ("Pin the new key", d.PinButton->text().toStdString());
        d.PinButton->click();
        EXPECT_EQ(std::optional<std::string>(C->Renewed.KeyPin), d.Chosen());
        EXPECT_EQ(CertIn(C->Renewed.CertFile), CertIn(Copy));
    }
}

// Catches a matching pin taken for a changed key (the comparison shown, "Pin the new key"
// offered) or a pin text that is no pin taken for a mismatch.
TEST_F(CertificateDialogTest, SetPinThatMatchesOrIsNoPin) {
    struct Case {
        const char* Name;
        std::string Pins;
        std::string Line;
    };
    const Case cases[] = {
        {"matches", C->Old.KeyPin,
         "The pin now set matches: TLS pin matched: " + C->Old.KeyPin +
             " on the server's certificate (status.test)"},
        {"no pin", "AB:CD",
         "The pin now set is not valid: TLS pinned fingerprint is not a SHA-256 fingerprint (64 "
         "hexadecimal digits)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto server = Serve(C->Old);
        CertificateDialog d(Opt, c.Pins, Copy);
        ASSERT_TRUE(WaitRead(d));
        EXPECT_FALSE(d.Comparing());
        EXPECT_TRUE(d.OldHeader->isHidden());
        EXPECT_EQ(c.Line, Text(d.Pins));
        EXPECT_EQ("Pin this key", d.PinButton->text().toStdString());
        EXPECT_TRUE(d.PinButton->isEnabled());
    }
}

// Catches a cancel that still returns a pin or writes the copy, a dialog that cannot be
// cancelled while the server holds the handshake, and one that shows a failure as a reading.
TEST_F(CertificateDialogTest, CancelReturnsNothing) {
    CannedServer hanging; // takes the connection, never answers the handshake
    hanging.Add(CannedReply::Hang());
    Opt.Url = "https://status.test:" + std::to_string(hanging.Port()) + "/";
    Opt.DeadlineMs = 60000;
    std::string seen;
    // Should a click below miss its dialog, the test fails rather than hangs.
    QObject guard;
    QTimer::singleShot(15000, &guard, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the dialog was still open";
            w->close();
        }
    });
    QTimer::singleShot(200, [&seen] {
        auto* d = qobject_cast<CertificateDialog*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            return;
        }
        seen = Text(d->Status);
        d->CancelButton->click();
    });
    // Through the seam the settings dialog calls.
    const ReadCertificateSeam read = MakeCertificateReader([this] { return Opt; }, Copy);
    EXPECT_EQ(std::nullopt, read(nullptr, ""));
    EXPECT_EQ("Reading the certificate of status.test:" + std::to_string(hanging.Port()) + "...", seen);

    auto server = Serve(C->Old);
    QTimer::singleShot(0, [this] {
        auto* d = qobject_cast<CertificateDialog*>(QApplication::activeModalWidget());
        if (d == nullptr || !WaitRead(*d)) {
            return;
        }
        d->CancelButton->click();
    });
    EXPECT_EQ(std::nullopt, ReadCertificateAndPin(nullptr, Opt, "", Copy));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Copy)));

    CannedServer closed;
    closed.StopListening();
    Opt.Url = "https://status.test:" + std::to_string(closed.Port()) + "/";
    CertificateDialog d(Opt, "", Copy);
    ASSERT_TRUE(WaitRead(d));
    EXPECT_EQ(0,
              d.Status->text().indexOf(QStringLiteral("Could not read the certificate: Cannot connect to")));
    EXPECT_FALSE(d.PinButton->isEnabled());
    EXPECT_TRUE(d.ReadAgainButton->isEnabled());
}

// Catches a pin returned while the certificate it pins could not be kept (a later renewal would
// then show nothing to compare), with no word of why.
TEST_F(CertificateDialogTest, CopyThatCannotBeKeptPinsNothing) {
    auto server = Serve(C->Old);
    const std::string nowhere = Dir.filePath(QStringLiteral("no-such-folder/copy.pem")).toStdString();
    CertificateDialog d(Opt, "", nowhere);
    ASSERT_TRUE(WaitRead(d));
    d.PinButton->click();
    EXPECT_NE(QDialog::Accepted, d.result());
    EXPECT_EQ(std::nullopt, d.Chosen());
    EXPECT_EQ("The key was not pinned: its certificate could not be kept in \"" + nowhere +
                  "\" (No such file or directory)",
              Text(d.Status));
}

} // namespace
} // namespace kel
