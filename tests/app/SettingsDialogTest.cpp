// The settings dialog of [Kelvane]: one field per key of the table, judged as typed by the
// reader's own judge, saved at OK without touching the rest of the file, applied to the running
// program; a test through one channel with the values as typed; the desk's action that opens it.
#include "app/main/Autostart.h"
#include "app/main/Desk.h"
#include "app/setup/SettingsDialog.h"
#include "app/trust/CertificateDialog.h"
#include "app/window/HX27u1.h"
#include "common/FileNames.h"
#include "settings/IniFile.h"
#include "settings/KelvaneSettings.h"
#include "tests/channels/HttpReceiver.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/TestPki.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kel::KelvaneKey;
using kel::KelvaneKeys;
using kel::KelvaneSettings;
using kel::SettingsDialog;
using kel::SettingsDialogOptions;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const KelvaneKey& Key(const std::string& name) {
    for (const KelvaneKey& k : KelvaneKeys()) {
        if (name == k.Name) {
            return k;
        }
    }
    throw std::runtime_error("no key " + name);
}

// What the section's reader says of the value: its one problem line, or "" when it has none.
std::string ReaderLine(const std::string& key, const std::string& text) {
    kel::IniFile ini;
    ini.WriteString(kel::KelvaneSection, key, text);
    const kel::KelvaneSettingsRead r = kel::ReadKelvaneSettings(ini);
    EXPECT_LE(r.Problems.size(), 1u);
    return r.Problems.empty() ? std::string() : r.Problems.front();
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        File = Dir.filePath(QStringLiteral("Wy3ini.txt")).toStdString();
    }
    std::unique_ptr<SettingsDialog> Make(KelvaneSettings values = {}) {
        SettingsDialogOptions o;
        o.SettingsFile = File;
        o.Values = std::move(values);
        o.Apply = [this](const KelvaneSettings& s) { Applied.push_back(s); };
        return std::make_unique<SettingsDialog>(std::move(o));
    }
    template <class W>
    W* Find(SettingsDialog& d, const std::string& name) {
        return d.findChild<W*>(QString::fromStdString(name));
    }
    void Type(SettingsDialog& d, const std::string& key, const std::string& text) {
        auto* edit = Find<QLineEdit>(d, key);
        ASSERT_NE(nullptr, edit) << key;
        edit->setText(QString::fromStdString(text));
    }
    std::string ProblemOf(SettingsDialog& d, const std::string& key) {
        auto* label = Find<QLabel>(d, key + "Problem");
        EXPECT_NE(nullptr, label) << key;
        return label ? label->text().toStdString() : std::string();
    }
    QPushButton* Ok(SettingsDialog& d) { return Find<QPushButton>(d, "buOk"); }

    QTemporaryDir Dir;
    std::string File;
    std::vector<KelvaneSettings> Applied;
};

// Catches a key of the table with no field, a field of the wrong kind, a caption the
// accessibility interface cannot find it by, or two fields one caption would confuse.
TEST_F(SettingsDialogTest, EveryKeyHasItsField) {
    auto d = Make();
    std::set<std::string> captions;
    for (const KelvaneKey& k : KelvaneKeys()) {
        SCOPED_TRACE(k.Name);
        QWidget* w = Find<QWidget>(*d, k.Name);
        ASSERT_NE(nullptr, w);
        EXPECT_EQ(std::string(k.Caption), w->accessibleName().toStdString());
        EXPECT_FALSE(std::string(k.Caption).empty());
        EXPECT_FALSE(std::string(k.Hint).empty());
        EXPECT_TRUE(captions.insert(k.Caption).second) << "caption used twice: " << k.Caption;
        EXPECT_NE(nullptr, Find<QLabel>(*d, std::string(k.Name) + "Problem"));
        if (k.KindOf() == KelvaneKey::Kind::YesNo) {
            auto* box = qobject_cast<QCheckBox*>(w);
            ASSERT_NE(nullptr, box);
            EXPECT_EQ(std::string(k.Caption), box->text().toStdString());
        } else if (k.Choices != nullptr) {
            auto* combo = qobject_cast<QComboBox*>(w);
            ASSERT_NE(nullptr, combo);
            int n = 0;
            for (const char* const* c = k.Choices; *c != nullptr; ++c, ++n) {
                EXPECT_EQ(std::string(*c), combo->itemText(n).toStdString());
            }
            EXPECT_EQ(n, combo->count());
        } else {
            EXPECT_NE(nullptr, qobject_cast<QLineEdit*>(w));
        }
        if (k.KindOf() != KelvaneKey::Kind::YesNo) {
            auto* label = Find<QLabel>(*d, std::string(k.Name) + "Label");
            ASSERT_NE(nullptr, label);
            EXPECT_EQ(w, label->buddy());
            EXPECT_EQ(std::string(k.Caption), label->text().toStdString());
        }
    }
    // Nothing on the dialog that the table does not hold (besides the dialog's own controls).
    int editors = 0;
    for (QWidget* w : d->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parentWidget())) {
            ++editors;
        } else if (qobject_cast<QComboBox*>(w)) {
            ++editors;
        } else if (qobject_cast<QCheckBox*>(w) && w->objectName() != QStringLiteral("StartAtLogin")) {
            ++editors;
        }
    }
    EXPECT_EQ(static_cast<int>(KelvaneKeys().size()), editors);
    // Each channel has its test, with a result line beside it.
    for (const char* channel : {"Mail", "Ntfy", "Gotify", "Webhook", "Heartbeat", "Mqtt"}) {
        SCOPED_TRACE(channel);
        auto* button = Find<QPushButton>(*d, std::string("Test") + channel);
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(QStringLiteral("Send a test"), button->text());
        EXPECT_TRUE(button->accessibleName().startsWith(QStringLiteral("Send a test: ")));
        EXPECT_NE(nullptr, Find<QLabel>(*d, std::string("Test") + channel + "Result"));
    }
    EXPECT_EQ(QStringLiteral("Kelvane settings"), d->windowTitle());
}

// Catches the dialog judging a value otherwise than the reader does (a number out of range, a
// mistyped pin, a missing authorities file), OK left enabled with an unusable value (or disabled
// by a mere note), and notes missing for a file that is not there, a secret others may read, an
// address that is not http(s).
TEST_F(SettingsDialogTest, ValuesAreJudgedAsTypedAsTheReaderJudgesThem) {
    const std::string open = Dir.filePath(QStringLiteral("open.secret")).toStdString();
    WriteBytes(open, "pw\n");
    ASSERT_EQ(0, ::chmod(open.c_str(), 0644));
    const std::string folder = Dir.path().toStdString();
    struct Case {
        const char* Key;
        std::string Text;
        std::string Blocking; // the reason the reader gives too
        std::string Note;     // a part of the note, "" none
    } cases[] = {
        {"CheckDeadlineSeconds", "5", "not a number of seconds from 10 to 3600", ""},
        {"CheckDeadlineSeconds", "3601", "not a number of seconds from 10 to 3600", ""},
        {"CheckDeadlineSeconds", "60", "", ""},
        {"MaxPageMiB", "12x", "not a number of MiB from 1 to 65536", ""},
        {"MetricsPort", "65536", "not a port number (1 to 65535, or 0 for off)", ""},
        {"NtfyPriority", "0", "not a priority from 1 to 5", ""},
        {"TlsPinSha256", "sha256//short", "TLS pinned key", ""},
        {"TlsCaFile", folder + "/none.pem", "no such file", ""},
        {"TlsCaFile", folder, "not a regular file", ""},
        {"PagePasswordFile", folder + "/none.secret", "", "there is no such file"},
        {"MailPasswordFile", open, "", "others may read this file"},
        {"MetricsTlsCertFile", folder, "", "not a regular file"},
        {"WebhookUrl", "ftp://hooks.example.org/x", "", "does not begin with http:// or https://"},
        {"WebhookUrl", "https://hooks.example.org/x", "", ""},
        {"MetricsUsersFile", "", "", ""},
    };
    auto d = Make();
    ASSERT_TRUE(Ok(*d)->isEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + "=" + c.Text);
        Type(*d, c.Key, c.Text);
        const std::string shown = ProblemOf(*d, c.Key);
        const std::string reader = ReaderLine(c.Key, c.Text);
        if (c.Blocking.empty()) {
            EXPECT_EQ("", reader);
            EXPECT_TRUE(Ok(*d)->isEnabled());
        } else {
            EXPECT_NE(std::string::npos, shown.find(c.Blocking)) << shown;
            EXPECT_EQ(kel::KelvaneValueProblem(Key(c.Key), c.Text), shown);
            EXPECT_NE(std::string::npos, reader.find(shown)) << reader;
            EXPECT_FALSE(Ok(*d)->isEnabled());
        }
        if (c.Note.empty()) {
            EXPECT_EQ(c.Blocking.empty(), shown.empty()) << shown;
        } else {
            EXPECT_NE(std::string::npos, shown.find(c.Note)) << shown;
        }
        Type(*d, c.Key, ""); // back to the default: nothing to say
        EXPECT_EQ("", ProblemOf(*d, c.Key));
        EXPECT_TRUE(Ok(*d)->isEnabled());
    }
    // A choice cannot be mistyped in its list; the judge both share refuses a wrong word alike.
    for (const char* key : {"MailSecurity", "HeartbeatMethod", "Mqtt", "MqttTemperatureUnit", "MetricsTlsMinVersion"}) {
        SCOPED_TRACE(key);
        const std::string why = kel::KelvaneValueProblem(Key(key), "sometimes");
        EXPECT_EQ(0u, why.find("not ")) << why;
        EXPECT_NE(std::string::npos, ReaderLine(key, "sometimes").find(why));
        EXPECT_EQ("", kel::KelvaneValueProblem(Key(key), Key(key).Choices[0]));
    }
}

// Catches OK that saves something else than was typed, loses other sections or lines of the file
// (the window's own sections, unknown lines, the section's unknown keys), does not hand the
// values to the running program, or keeps the dialog open after a good save.
TEST_F(SettingsDialogTest, OkWritesTheSectionAndAppliesIt) {
    // (The file's form as the window writes it: comments and lines before the first section are
    // not part of it; a bare line is, and stays.)
    const std::string before = "[WindowMain]\r\nLeft=10\r\nTop=20\r\na bare line\r\n\r\n"
                               "[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n[QaxAdded]\r\n"
                               "CauseAlarmTture=18\r\nSomethingOld=keep me\r\n\r\n";
    const std::string section = "[Kelvane]\r\nSomethingNewer=1\r\nMailPort=2525\r\n\r\n";
    WriteBytes(File, before + section);
    const kel::KelvaneSettingsRead read = kel::ReadKelvaneSettingsFile(File);
    ASSERT_TRUE(read.Problems.empty());
    auto d = Make(read.Values);
    EXPECT_EQ("2525", Find<QLineEdit>(*d, "MailPort")->text().toStdString());

    Type(*d, "MailServer", "mail.example.org");
    Type(*d, "MailTo", "ops@example.org, night@example.org");
    Type(*d, "ReadingsLogKeepMonths", "36");
    Type(*d, "MetricsSite", "Plant room; east");
    Find<QCheckBox>(*d, "NtfyOn")->setChecked(true);
    Find<QCheckBox>(*d, "Notifications")->setChecked(false);
    Find<QComboBox>(*d, "Mqtt")->setCurrentText(QStringLiteral("remove"));
    Find<QComboBox>(*d, "MailSecurity")->setCurrentText(QStringLiteral("tls"));
    KelvaneSettings want = read.Values;
    want.MailServer = "mail.example.org";
    want.MailTo = "ops@example.org, night@example.org";
    want.ReadingsLogKeepMonths = 36;
    want.MetricsSite = "Plant room; east";
    want.NtfyOn = true;
    want.Notifications = false;
    want.Mqtt = kel::MqttMode::Remove;
    want.MailSecurity = kel::MailTls::Tls;
    EXPECT_EQ(want, d->Values());

    d->show();
    Ok(*d)->click();
    EXPECT_EQ(QDialog::Accepted, d->result());
    EXPECT_FALSE(d->isVisible());
    ASSERT_EQ(1u, Applied.size());
    EXPECT_EQ(want, Applied[0]);
    const kel::KelvaneSettingsRead back = kel::ReadKelvaneSettingsFile(File);
    EXPECT_EQ(want, back.Values);
    EXPECT_TRUE(back.Problems.empty());
    const std::string after = ReadBytes(File);
    EXPECT_EQ(0u, after.find(before + "[Kelvane]\r\nSomethingNewer=1\r\nMailPort=2525\r\n")) << after;
}

// Catches a failed save that closes the dialog (losing what was typed), says nothing, or still
// applies the values; and Cancel that writes or applies anything.
TEST_F(SettingsDialogTest, AFailedSaveKeepsTheDialogAndCancelChangesNothing) {
    const std::string bytes = "[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n";
    WriteBytes(File, bytes);
    ASSERT_EQ(0, ::chmod(File.c_str(), 0444)); // refused even to the superuser
    auto d = Make();
    d->show();
    Type(*d, "AlertSite", "Plant room");
    Ok(*d)->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(QDialog::Accepted, d->result());
    auto* why = Find<QLabel>(*d, "SaveProblem");
    ASSERT_NE(nullptr, why);
    EXPECT_FALSE(why->isHidden());
    EXPECT_EQ(0, why->text().indexOf(QStringLiteral("Settings not saved: Cannot create file"))) << why->text().toStdString();
    EXPECT_EQ("Plant room", Find<QLineEdit>(*d, "AlertSite")->text().toStdString());
    EXPECT_TRUE(Applied.empty());
    EXPECT_EQ(bytes, ReadBytes(File));

    // Once the file may be written, the same OK saves.
    ASSERT_EQ(0, ::chmod(File.c_str(), 0644));
    Ok(*d)->click();
    EXPECT_EQ(QDialog::Accepted, d->result());
    EXPECT_EQ("Plant room", kel::ReadKelvaneSettingsFile(File).Values.AlertSite);

    auto c = Make();
    c->show();
    const std::string saved = ReadBytes(File);
    Type(*c, "AlertSite", "Boiler house");
    Find<QPushButton>(*c, "buCancel")->click();
    EXPECT_EQ(QDialog::Rejected, c->result());
    EXPECT_EQ(saved, ReadBytes(File));
    EXPECT_EQ(1u, Applied.size());
}

bool WaitForText(QLabel* label, const QString& start) {
    return QTest::qWaitFor([&] { return label->text().startsWith(start); }, 15000);
}

// Catches a test that goes out with the saved values rather than the typed ones, through other
// channels than its own, freezes the dialog, or reports a refusal as sent.
TEST_F(SettingsDialogTest, SendATestThroughOneChannelWithTheTypedValues) {
    kel::test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    KelvaneSettings saved;
    saved.WebhookUrl = "http://127.0.0.1:1/nowhere"; // the saved value, not to be used
    saved.HeartbeatOn = true;
    saved.HeartbeatUrl = receiver.Url("/ping-not-now");
    auto d = Make(saved);
    d->show();
    Type(*d, "AlertSite", "Plant room");
    Type(*d, "WebhookUrl", receiver.Url("/hook"));
    auto* button = Find<QPushButton>(*d, "TestWebhook");
    auto* result = Find<QLabel>(*d, "TestWebhookResult");
    ASSERT_NE(nullptr, button);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(QStringLiteral("Send a test"), button->text());
    button->click();
    ASSERT_TRUE(WaitForText(result, QStringLiteral("sent ("))) << result->text().toStdString();
    ASSERT_EQ(1u, receiver.Count());
    const kel::test::ReceivedRequest r = receiver.Requests()[0];
    EXPECT_EQ("/hook", r.Target);
    EXPECT_NE(std::string::npos, r.Body.find("\"event\":\"test\"")) << r.Body;
    EXPECT_NE(std::string::npos, r.Body.find("\"site\":\"Plant room\"")) << r.Body;
    EXPECT_TRUE(button->isEnabled());

    // The receiver refuses: the line says so.
    receiver.Status = 403;
    button->click();
    ASSERT_TRUE(WaitForText(result, QStringLiteral("FAILED: "))) << result->text().toStdString();
    EXPECT_EQ(2u, receiver.Count());

    // A password file others may read: refused at once, nothing sent, the password not shown.
    const std::string open = Dir.filePath(QStringLiteral("open.secret")).toStdString();
    WriteBytes(open, "hunter2\n");
    ASSERT_EQ(0, ::chmod(open.c_str(), 0644));
    Type(*d, "MailServer", "127.0.0.1");
    Type(*d, "MailFrom", "desk@example.org");
    Type(*d, "MailTo", "ops@example.org");
    Type(*d, "MailPasswordFile", open);
    auto* mail = Find<QLabel>(*d, "TestMailResult");
    ASSERT_NE(nullptr, mail);
    Find<QPushButton>(*d, "TestMail")->click();
    ASSERT_TRUE(WaitForText(mail, QStringLiteral("FAILED: "))) << mail->text().toStdString();
    EXPECT_TRUE(mail->text().contains(QStringLiteral("may be read by others"))) << mail->text().toStdString();
    EXPECT_FALSE(mail->text().contains(QStringLiteral("hunter2")));
    EXPECT_EQ(2u, receiver.Count()); // neither the heartbeat nor the saved webhook were touched

    // The dialog closed while a receiver holds the test: the test ends with it, and nothing
    // arrives afterwards for a dialog that is gone.
    receiver.Status = 200;
    receiver.Hang = true;
    button->click();
    ASSERT_TRUE(receiver.WaitFor(3));
    EXPECT_FALSE(button->isEnabled());
    d.reset();
    receiver.Release();
    QTest::qWait(50);
}

// Catches the certificate button calling nothing, dropping the pin it returns, or being offered
// when no reader is wired in.
TEST_F(SettingsDialogTest, ReadTheCertificateFillsThePin) {
    const std::string pin = "sha256//" + std::string(43, 'A') + "=";
    std::string asked = "unset";
    SettingsDialogOptions o;
    o.SettingsFile = File;
    o.Values.TlsPinSha256 = "old";
    o.ReadCertificate = [&](QWidget*, const std::string& current) -> std::optional<std::string> {
        asked = current;
        return pin;
    };
    SettingsDialog d(o);
    EXPECT_FALSE(d.findChild<QPushButton*>(QStringLiteral("buOk"))->isEnabled()); // "old" is no pin
    auto* button = d.findChild<QPushButton*>(QStringLiteral("ReadCertificate"));
    ASSERT_NE(nullptr, button);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ("old", asked);
    EXPECT_EQ(pin, d.findChild<QLineEdit*>(QStringLiteral("TlsPinSha256"))->text().toStdString());
    EXPECT_EQ(pin, d.Values().TlsPinSha256);
    EXPECT_TRUE(d.findChild<QPushButton*>(QStringLiteral("buOk"))->isEnabled());

    auto without = Make();
    auto* off = Find<QPushButton>(*without, "ReadCertificate");
    ASSERT_NE(nullptr, off);
    EXPECT_FALSE(off->isEnabled());
    EXPECT_FALSE(off->toolTip().isEmpty());
}

// Catches a key added to the table without its row in the README's table of [Kelvane].
TEST(SettingsReadme, EveryKeyHasItsRow) {
    const std::string readme = ReadBytes(KELVANE_README);
    ASSERT_FALSE(readme.empty());
    for (const KelvaneKey& k : KelvaneKeys()) {
        EXPECT_NE(std::string::npos, readme.find(std::string("| `") + k.Name + "` |")) << k.Name;
    }
}

class SettingsFromTheDesk : public ::testing::Test, public kel::test::WindowInFolder {
protected:
    // The window with the desk beside it (no bus, no tray), shown.
    kel::Desk& OpenDesk() {
        MakeWindow();
        kel::DeskSeams seams;
        seams.Bus = QDBusConnection(QStringLiteral("no bus"));
        seams.Folder = Dir.path().toStdString();
        seams.UseTray = false;
        Beside = std::make_unique<kel::Desk>(*W, seams);
        W->FormShow();
        return *Beside;
    }

    std::unique_ptr<kel::Desk> Beside;
};

// Catches the action missing from the window's shortcuts, a shortcut another action already has,
// the dialog showing other values than the running program's, OK that does not reach the running
// program (the hub's SettingsChanged), and a "Start at login" box that does not drive the entry.
TEST_F(SettingsFromTheDesk, TheActionOpensTheDialogAndOkReachesTheProgram) {
    const std::string config = Dir.filePath(QStringLiteral("config")).toStdString();
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    struct Restore {
        bool Had;
        std::string Value;
        ~Restore() { Had ? ::setenv("XDG_CONFIG_HOME", Value.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }
    } restore{oldConfig != nullptr, savedConfig};
    ASSERT_FALSE(kel::AutostartOn());
    kel::Desk& desk = OpenDesk();
    ASSERT_NE(nullptr, desk.actSettings);
    EXPECT_EQ(QStringLiteral("actSettings"), desk.actSettings->objectName());
    EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+,")), desk.actSettings->shortcut());
    for (QAction* a : W->actions()) {
        if (a != desk.actSettings) {
            EXPECT_NE(desk.actSettings->shortcut(), a->shortcut()) << a->objectName().toStdString();
        }
    }
    std::vector<KelvaneSettings> heard;
    kel::Subscription sub = W->Hub().SettingsChanged.Subscribe([&](const KelvaneSettings& s) { heard.push_back(s); });

    desk.actSettings->trigger();
    SettingsDialog* d = desk.Settings();
    ASSERT_NE(nullptr, d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(W->OwnSettings(), d->Values());
    d->findChild<QLineEdit*>(QStringLiteral("CheckDeadlineSeconds"))->setText(QStringLiteral("120"));
    auto* startAtLogin = d->findChild<QCheckBox*>(QStringLiteral("StartAtLogin"));
    ASSERT_NE(nullptr, startAtLogin);
    ASSERT_TRUE(startAtLogin->isEnabled());
    EXPECT_FALSE(startAtLogin->isChecked());
    startAtLogin->setChecked(true);
    d->findChild<QPushButton*>(QStringLiteral("buOk"))->click();
    EXPECT_TRUE(kel::AutostartOn());
    EXPECT_TRUE(desk.actStartAtLogin->isChecked());
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(120, heard[0].CheckDeadlineSeconds);
    EXPECT_EQ(120, W->OwnSettings().CheckDeadlineSeconds);
    EXPECT_EQ(120, kel::ReadKelvaneSettingsFile(kel::IniFileNameDefault).Values.CheckDeadlineSeconds);
}

// Catches alert channels that keep the settings of the start after the dialog's OK (a webhook
// switched on in the dialog must carry the next test alert without a restart).
TEST_F(SettingsFromTheDesk, ChannelsSwitchedOnInTheDialogWorkAtOnce) {
    kel::test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    kel::Desk& desk = OpenDesk();
    desk.actSettings->trigger();
    SettingsDialog* d = desk.Settings();
    ASSERT_NE(nullptr, d);
    d->findChild<QCheckBox*>(QStringLiteral("WebhookOn"))->setChecked(true);
    d->findChild<QLineEdit*>(QStringLiteral("WebhookUrl"))->setText(QString::fromStdString(receiver.Url("/hook")));
    d->findChild<QPushButton*>(QStringLiteral("buOk"))->click();
    desk.actTestAlert->trigger();
    ASSERT_TRUE(receiver.WaitFor(1));
    EXPECT_EQ("/hook", receiver.Requests()[0].Target);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return W->DisplayMemo->toPlainText().contains(QStringLiteral("Test alert by webhook: sent")); }, 10000))
        << W->DisplayMemo->toPlainText().toStdString();
}

} // namespace

// Catches the desk handing the settings dialog a certificate reader that reads another address
// than the one the window holds now, looks the name up elsewhere than the window's lookup, or
// keeps the pinned certificate's copy outside the working folder.
TEST_F(SettingsFromTheDesk, ReadTheCertificateNowReadsTheWindowsPage) {
    kel::test::TestPki pki;
    const kel::test::TestPki::Cert cert = pki.SelfSigned("building", {"plant.test"});
    ASSERT_TRUE(cert.Ok) << pki.Error;
    kel::test::CannedServer server;
    ASSERT_TRUE(server.UseTls(cert.CertFile, cert.KeyFile));
    server.Add(kel::test::CannedReply::Hang());
    Resolver.Add("plant.test", "127.0.0.1");
    kel::Desk& desk = OpenDesk();
    W->SetText(kel::Ctl::URLEdit, "https://plant.test:" + std::to_string(server.Port()) + "/status.htm");
    W->SetText(kel::Ctl::ProxyHostEdit, "");

    desk.actSettings->trigger();
    SettingsDialog* d = desk.Settings();
    ASSERT_NE(nullptr, d);
    bool clicked = false;
    QTimer::singleShot(0, [&clicked] {
        auto* c = qobject_cast<kel::CertificateDialog*>(QApplication::activeModalWidget());
        if (c != nullptr && QTest::qWaitFor([c] { return c->Read(); }, 10000) && c->PinButton->isEnabled()) {
            clicked = true;
            c->PinButton->click();
        } else if (c != nullptr) {
            c->reject();
        }
    });
    d->findChild<QPushButton*>(QStringLiteral("ReadCertificate"))->click();
    ASSERT_TRUE(clicked);
    const std::string pin = d->findChild<QLineEdit*>(QStringLiteral("TlsPinSha256"))->text().toStdString();
    EXPECT_EQ(0u, pin.rfind("sha256//", 0)) << pin;
    EXPECT_EQ(52u, pin.size()) << pin;
    EXPECT_TRUE(QFile::exists(Dir.filePath(QString::fromLatin1(kel::PinnedCertificateFileName))));
}
