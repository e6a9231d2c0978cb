/*
 * A modal dialog that reads the server's certificate chain and lets the operator pin its key. The
 * constructor lays out a status line, a hidden details grid and three buttons, then starts the
 * first reading. The probe's callback, Show, fills the rows. When a pin is set but does not match,
 * Show also fills a left column with the pinned copy's facts for comparison. PinKey keeps a copy
 * of the leaf certificate through WritePinnedCopy and accepts only if that worked.
 * ReadCertificateAndPin returns the chosen pin, and MakeCertificateReader wraps it so that the
 * options are fetched afresh at each use.
 */
#include "app/trust/CertificateDialog.h"

#include "fetch/core/Url.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kel {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string HostPort(const std::string& host, uint16_t port) {
    // A host with a colon is an IPv6 literal and gets brackets: "::1" and 443 give "[::1]:443",
    // while "host" gives "host:443".
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A fingerprint of 32 pairs on four lines of 8, so that two columns of them fit a screen.
std::string FourLines(const std::string& fingerprint) {
    // 95 characters are 32 two-character pairs with 31 separators. Each line of 8 pairs is 23
    // characters, and the lines start every 24. Any other length is shown unchanged.
    if (fingerprint.size() != 95) {
        return fingerprint;
    }
    std::string out;
    for (size_t i = 0; i < 4; ++i) {
        out += (i > 0 ? "\n" : "") + fingerprint.substr(i * 24, 23);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    // An empty list shows "(none)" rather than a blank cell.
    return out.empty() ? std::string("(none)") : out;
}

QPushButton* Button(const char* caption, const char* name, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    // The caption doubles as the accessible name.
    b->setAccessibleName(QString::fromLatin1(caption));
    b->setAutoDefault(false); // Enter never pins by itself
    return b;
}

QLabel* Label(const QString& text, const char* name, const QString& accessible, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAccessibleName(accessible);
    return l;
}

} // namespace

CertificateDialog::CertificateDialog(const CertificateProbeOptions& options, const std::string& currentPins,
                                     const std::string& pinnedCopy, QWidget* parent)
    : QDialog(parent), Options(options), CurrentPins(currentPins), PinnedCopy(pinnedCopy) {
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(QStringLiteral("Server certificate"));
    setAccessibleName(QStringLiteral("Server certificate"));
    auto* top = new QVBoxLayout(this);
    top->setSizeConstraint(QLayout::SetMinimumSize); // never smaller than the facts it shows

    Status = Label(QString(), "StatusLabel", QStringLiteral("Status"), this);
    Status->setWordWrap(true);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(Status);

    auto* details = new QWidget(this);
    details->setObjectName(QStringLiteral("Details"));
    auto* grid = new QGridLayout(details);
    grid->setContentsMargins(0, 0, 0, 0);
    // Columns 1 and 2 share the spare width; Show sets column 1's stretch to zero when there is
    // nothing pinned to compare.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    OldHeader = Label(QStringLiteral("Pinned now"), "PinnedHeader", QStringLiteral("Pinned now"), details);
    NewHeader = Label(QStringLiteral("Server sends now"), "ServerHeader", QStringLiteral("Server sends now"),
                      details);
    QFont bold = OldHeader->font();
    bold.setBold(true);
    OldHeader->setFont(bold);
    NewHeader->setFont(bold);
    grid->addWidget(OldHeader, 0, 1);
    grid->addWidget(NewHeader, 0, 2);
    Subject = MakeRow(grid, 1, "Subject", "Subject");
    Issuer = MakeRow(grid, 2, "Issuer", "Issuer");
    Names = MakeRow(grid, 3, "Names", "Names");
    ValidFrom = MakeRow(grid, 4, "Valid from", "ValidFrom");
    ValidUntil = MakeRow(grid, 5, "Valid until", "ValidUntil");
    Fingerprint = MakeRow(grid, 6, "SHA-256 fingerprint", "Fingerprint");
    KeyPin = MakeRow(grid, 7, "Key pin", "KeyPin");
    Rows = {&Subject, &Issuer, &Names, &ValidFrom, &ValidUntil, &Fingerprint, &KeyPin};
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fingerprint and key pin use a fixed font and are never wrapped, so FourLines' line
    // breaks are the only ones.
    for (Row* r : {&Fingerprint, &KeyPin}) {
        for (QLabel* l : {r->Old, r->New}) {
            l->setFont(fixed);
            l->setWordWrap(false); // broken only where the text says
        }
    }
    // Kept so that Show can change column 1's stretch.
    Grid = grid;

    Trust = Label(QString(), "TrustLabel", QStringLiteral("Normal trust"), details);
    Trust->setWordWrap(true);
    grid->addWidget(Trust, 8, 0, 1, 4);
    Pins = Label(QString(), "PinsLabel", QStringLiteral("Pin now set"), details);
    Pins->setWordWrap(true);
    grid->addWidget(Pins, 9, 0, 1, 4);
    auto* chainCaption = Label(QStringLiteral("Chain sent by the server"), "ChainCaption",
                               QStringLiteral("Chain sent by the server"), details);
    grid->addWidget(chainCaption, 10, 0, 1, 4);
    Chain = new QListWidget(details);
    Chain->setObjectName(QStringLiteral("ChainList"));
    Chain->setAccessibleName(QStringLiteral("Chain sent by the server"));
    chainCaption->setBuddy(Chain);
    grid->addWidget(Chain, 11, 0, 1, 4);
    // The details stay hidden until a reading succeeds.
    details->setVisible(false);
    top->addWidget(details);

    auto* buttons = new QHBoxLayout;
    PinButton = Button("Pin this key", "PinButton", this);
    // Both stay disabled until Show has a reading; StartReading disables them again.
    PinButton->setEnabled(false);
    ReadAgainButton = Button("Read again", "ReadAgainButton", this);
    ReadAgainButton->setEnabled(false);
    CancelButton = Button("Cancel", "CancelButton", this);
    buttons->addStretch(1);
    buttons->addWidget(PinButton);
    buttons->addWidget(ReadAgainButton);
    buttons->addWidget(CancelButton);
    top->addLayout(buttons);
    top->addStretch(1);
    connect(PinButton, &QPushButton::clicked, this, [this] { PinKey(); });
    connect(ReadAgainButton, &QPushButton::clicked, this, [this] { StartReading(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    setMinimumWidth(560);
    // The reading starts here, so it is already under way when exec shows the dialog.
    StartReading();
}

CertificateDialog::~CertificateDialog() = default;

CertificateDialog::Row CertificateDialog::MakeRow(QGridLayout* grid, int line, const char* caption,
                                                  const char* name) {
    QWidget* parent = grid->parentWidget();
    const QString c = QString::fromLatin1(caption);
    const QString n = QString::fromLatin1(name);
    Row r;
    // Object names are built from name: "KeyPin" gives "KeyPinCaption", "KeyPinPinned",
    // "KeyPinValue" and "KeyPinDifference".
    r.Caption = Label(c, (n + "Caption").toLatin1().constData(), c, parent);
    r.Old =
        Label(QString(), (n + "Pinned").toLatin1().constData(), c + QStringLiteral(", pinned now"), parent);
    r.New = Label(QString(), (n + "Value").toLatin1().constData(), c, parent);
    r.Diff = Label(QString(), (n + "Difference").toLatin1().constData(), c + QStringLiteral(", difference"),
                   parent);
    for (QLabel* l : {r.Old, r.New}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    r.Caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(r.Caption, line, 0);
    grid->addWidget(r.Old, line, 1);
    grid->addWidget(r.New, line, 2);
    grid->addWidget(r.Diff, line, 3, Qt::AlignTop);
    return r;
}

void CertificateDialog::FillRow(Row& row, const std::string& old, const std::string& now) {
    row.Old->setText(Q(old));
    row.New->setText(Q(now));
    // Marked only while comparing, and only when the pinned value is known. Without a copy the old
    // values are empty, so only the key pin row, which gets the current pins, can show "changed".
    const bool differs = Compare && !old.empty() && old != now;
    row.Diff->setText(differs ? QStringLiteral("changed") : QString());
    QFont f = row.New->font();
    f.setBold(differs);
    row.New->setFont(f);
    // Outside a comparison the pinned column and the difference mark are hidden.
    row.Old->setVisible(Compare);
    row.Diff->setVisible(Compare);
}

void CertificateDialog::StartReading() {
    Have = false;
    PinButton->setEnabled(false);
    ReadAgainButton->setEnabled(false);
    // Found by the object name given in the constructor; it is the same details widget.
    findChild<QWidget*>(QStringLiteral("Details"))->setVisible(false);
    const UrlParts u = SplitUrl(Options.Url);
    Status->setText(Q("Reading the certificate of " + HostPort(u.Host, u.Port) + "..."));
    // Each call starts a new reading with the pins as set now, and Read again comes back here.
    Probe.Start(Options, CurrentPins, [this](const CertificateReading& r) { Show(r); });
}

void CertificateDialog::Show(const CertificateReading& reading) {
    Last = reading;
    Have = true;
    ReadAgainButton->setEnabled(true);
    auto* details = findChild<QWidget*>(QStringLiteral("Details"));
    // On a failure, or a chain with no certificate, only the status line shows; Read again stays
    // enabled, but pinning does not.
    if (!reading.Ok || reading.Chain.empty()) {
        Status->setText(Q("Could not read the certificate: " + reading.Failure));
        details->setVisible(false);
        PinButton->setEnabled(false);
        adjustSize();
        return;
    }
    const CertificateFacts& now = reading.Chain.front();
    // Comparison is only for a valid pin that does not match: the case of a changed key.
    Compare = reading.PinsSet && reading.PinsError.empty() && !reading.PinsMatch;
    CertificateFacts old;
    // The pinned copy is read only when comparing; when it cannot be read, haveCopy is false and
    // old stays empty.
    const bool haveCopy = Compare && ReadPinnedCopy(PinnedCopy, CurrentPins, old);
    std::string status = "Certificate of " + HostPort(reading.Host, reading.Port);
    if (!reading.Via.empty()) {
        status += " (read through the " + reading.Via + ")";
    }
    if (Compare) {
        status += haveCopy
                      ? ": its key has changed since it was pinned; the pinned certificate is on the left"
                      : ": its key is not the one pinned (no copy of the pinned certificate is kept, so "
                        "only its pin is shown)";
    }
    Status->setText(Q(status));
    OldHeader->setVisible(Compare);
    NewHeader->setVisible(Compare);
    Grid->setColumnStretch(1, Compare ? 1 : 0);
    // Without a copy every old value shows as empty.
    const auto pick = [&](const std::string& value) { return haveCopy ? value : std::string(); };
    FillRow(Subject, pick(old.Subject), now.Subject);
    FillRow(Issuer, pick(old.Issuer), now.Issuer);
    FillRow(Names, haveCopy ? Joined(old.Names) : "", Joined(now.Names));
    FillRow(ValidFrom, pick(old.NotBefore), now.NotBefore);
    FillRow(ValidUntil, pick(old.NotAfter), now.NotAfter);
    FillRow(Fingerprint, haveCopy ? FourLines(old.Sha256) : "", FourLines(now.Sha256));
    // Without a copy the left side of the key pin row shows the pins as set, so the operator still
    // sees what the new key would replace.
    FillRow(KeyPin, haveCopy ? old.KeyPin : CurrentPins, now.KeyPin);

    if (reading.Trusted) {
        Trust->setText(QStringLiteral("Without a pin: accepted by the certificate authorities"));
    } else {
        Trust->setText(Q("Without a pin: refused (" + reading.TrustProblem + ")"));
    }
    if (!reading.PinsSet) {
        Pins->setText(QStringLiteral("No pin is set."));
    } else if (!reading.PinsError.empty()) {
        Pins->setText(Q("The pin now set is not valid: " + reading.PinsError));
    } else if (reading.PinsMatch) {
        Pins->setText(Q("The pin now set matches: " + reading.PinLine));
    } else {
        Pins->setText(Q("The pin now set does not match: " + reading.PinLine +
                        ". Pin the new key only if the building's certificate was renewed."));
    }
    Chain->clear();
    for (size_t i = 0; i < reading.Chain.size(); ++i) {
        const CertificateFacts& c = reading.Chain[i];
        Chain->addItem(Q(std::to_string(i + 1) + ". " + c.Subject + "; issued by " + c.Issuer +
                         "; valid until " + c.NotAfter));
    }
    // As tall as its rows, up to four.
    const int rows = std::min(Chain->count(), 4);
    // Height is one row's hint times up to four rows, plus both frames and 4 px. For example, 20
    // px rows, a 1 px frame and two certificates give 40 + 2 + 4 = 46.
    Chain->setFixedHeight(Chain->sizeHintForRow(0) * rows + 2 * Chain->frameWidth() + 4);
    PinButton->setText(Compare ? QStringLiteral("Pin the new key") : QStringLiteral("Pin this key"));
    PinButton->setAccessibleName(PinButton->text());
    // Pinning needs a key pin from the leaf certificate.
    PinButton->setEnabled(!now.KeyPin.empty());
    details->setVisible(true);
    // Resizes the dialog to fit the details now shown.
    adjustSize();
}

void CertificateDialog::PinKey() {
    // The same conditions that enable the button, checked again so that a click without a usable
    // reading does nothing.
    if (!Have || !Last.Ok || Last.Chain.empty() || Last.Chain.front().KeyPin.empty()) {
        return;
    }
    const CertificateFacts& now = Last.Chain.front();
    // The copy is kept before the pin is taken. If that fails, the dialog stays open with the
    // reason, and no pin is chosen.
    const std::string why = WritePinnedCopy(PinnedCopy, now);
    if (!why.empty()) {
        Status->setText(Q("The key was not pinned: its certificate could not be kept in \"" + PinnedCopy +
                          "\" (" + why + ")"));
        return;
    }
    // Pin holds the leaf's key pin, and accept ends exec with Accepted.
    Pin = now.KeyPin;
    accept();
}

void CertificateDialog::reject() {
    // Cancel asks the probe to stop before the dialog is rejected, whether from the Cancel button
    // or any other call of reject.
    Probe.Cancel();
    QDialog::reject();
}

std::optional<std::string> ReadCertificateAndPin(QWidget* parent, const CertificateProbeOptions& options,
                                                 const std::string& currentPins,
                                                 const std::string& pinnedCopy) {
    CertificateDialog dialog(options, currentPins, pinnedCopy, parent);
    // Anything other than an accepted dialog, such as Cancel, gives no pin.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Chosen();
}

ReadCertificateSeam MakeCertificateReader(std::function<CertificateProbeOptions()> optionsNow,
                                          std::string pinnedCopy) {
    // The options are fetched through optionsNow at each call, so settings changed since the
    // reader was made are used; the copy's path is fixed here.
    return [optionsNow = std::move(optionsNow),
            pinnedCopy = std::move(pinnedCopy)](QWidget* parent, const std::string& currentPins) {
        return ReadCertificateAndPin(parent, optionsNow(), currentPins, pinnedCopy);
    };
}

} // namespace kel
