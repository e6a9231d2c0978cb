#pragma once
// "Server certificate": reads the certificate an https page's server sends (fetch's
// CertificateProbe, on the window's event loop: the dialog stays responsive and can be
// cancelled), shows what it is and what the normal trust makes of it, and lets the operator pin
// its key. When a pin is set and the server's key no longer matches it (a renewal), the pinned
// certificate is shown beside the new one, from the copy kept when it was pinned.

#include "fetch/CertificateProbe.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;

namespace kel {

// Opens the dialog modally over parent and returns the pin to put in TlsPinSha256 ("sha256//..."
// of the server's own key) when the operator pins it, nothing when they cancel. currentPins is the
// TlsPinSha256 now set ("" for none). On pinning, the server's certificate (public data) is kept
// in pinnedCopy, replaced whole, for a later renewal to be shown beside it.
std::optional<std::string> ReadCertificateAndPin(QWidget* parent, const CertificateProbeOptions& options,
                                                 const std::string& currentPins,
                                                 const std::string& pinnedCopy = PinnedCertificateFileName);

// The settings dialog's "Read the certificate now" seam, ready to hand over: each call takes the
// options as they are then (the address and proxy the window holds at that moment) and the pins
// the settings dialog shows, and keeps the pinned copy in pinnedCopy.
using ReadCertificateSeam =
    std::function<std::optional<std::string>(QWidget* parent, const std::string& currentPins)>;
ReadCertificateSeam MakeCertificateReader(std::function<CertificateProbeOptions()> optionsNow,
                                          std::string pinnedCopy = PinnedCertificateFileName);

class CertificateDialog : public QDialog {
    Q_OBJECT
public:
    // Starts reading at once.
    CertificateDialog(const CertificateProbeOptions& options, const std::string& currentPins,
                      const std::string& pinnedCopy, QWidget* parent = nullptr);
    ~CertificateDialog() override;

    // The pin chosen, once the dialog has been accepted.
    const std::optional<std::string>& Chosen() const { return Pin; }
    // True once the reading has come back (done or failed).
    bool Read() const { return Have; }
    // True when the pinned certificate is shown beside the server's (a changed key).
    bool Comparing() const { return Compare; }

    void reject() override;

    // The rows of facts, each a caption with the pinned value, the server's value and whether
    // they differ (only the server's column shows unless comparing).
    struct Row {
        QLabel* Caption = nullptr;
        QLabel* Old = nullptr;
        QLabel* New = nullptr;
        QLabel* Diff = nullptr;
    };

    QLabel* Status = nullptr;    // "Reading the certificate of host:port...", then the failure
    QLabel* OldHeader = nullptr; // "Pinned now"
    QLabel* NewHeader = nullptr; // "Server sends now"
    Row Subject, Issuer, Names, ValidFrom, ValidUntil, Fingerprint, KeyPin;
    QLabel* Trust = nullptr; // what the normal trust says
    QLabel* Pins = nullptr;  // the pins now set against this certificate
    QListWidget* Chain = nullptr;
    QPushButton* PinButton = nullptr; // "Pin this key" / "Pin the new key"
    QPushButton* ReadAgainButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void StartReading();
    void Show(const CertificateReading& reading);
    void PinKey();
    Row MakeRow(QGridLayout* grid, int line, const char* caption, const char* name);
    void FillRow(Row& row, const std::string& old, const std::string& now);

    CertificateProbe Probe;
    CertificateProbeOptions Options;
    std::string CurrentPins;
    std::string PinnedCopy;
    CertificateReading Last;
    std::optional<std::string> Pin;
    bool Have = false;
    bool Compare = false;
    std::vector<Row*> Rows;
    QGridLayout* Grid = nullptr;
};

} // namespace kel
