#pragma once
// The settings dialog of the program's own section [Kelvane]: one field per key of KelvaneKeys(),
// made from the table (its page, caption, hint and kind of value), each judged as it is typed by
// the reader's own judge (KelvaneValueProblem) with the notes that do not block beside it. OK
// writes the section at once through its atomic save, then hands the values to the running
// program; a save that fails says why and keeps what was typed. Each alert channel has a "Send a
// test" through that channel alone with the values as typed.
//
// It sees neither the window nor the hub: the values to show, the file to write and what to do
// after a save come in its options.

#include "app/channels/ChannelSettings.h"
#include "settings/KelvaneSettings.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace kel {

struct SettingsDialogOptions {
    // The settings file whose [Kelvane] section OK writes (the window's own file).
    std::filesystem::path SettingsFile;
    // The values shown at the start (the running program's).
    KelvaneSettings Values;
    // After a save, with the values saved: the running program takes them.
    std::function<void(const KelvaneSettings&)> Apply;
    // Reads the page's certificate and returns the pin the operator accepted (none: cancelled).
    // Empty: the button that calls it is disabled.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& currentPin)> ReadCertificate;
    // Start at login: its state now, and how to switch it (empty: the check box is disabled).
    bool StartAtLogin = false;
    std::function<void(bool on)> SetStartAtLogin;
    // The decimal separator of the numbers in test alerts.
    char DecimalSeparator = '.';
};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(SettingsDialogOptions options, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The values as typed, read as the reader reads the section (an unusable value: its default).
    KelvaneSettings Values() const;
    // A field holds a value that cannot be used (OK is then disabled).
    bool HasProblem() const;

    // OK: saves and applies; stays open, saying why, when the save fails.
    void accept() override;

private:
    struct Field {
        const KelvaneKey* Key = nullptr;
        QWidget* Editor = nullptr;
        QLabel* Problem = nullptr;
    };

    QWidget* MakeEditor(const KelvaneKey& key, QWidget* parent);
    std::string TextOf(const Field& f) const;
    void SetText(const Field& f, const std::string& text);
    void Judge(Field& f);
    void JudgeAll();
    QWidget* MakePage(KelvaneGroup group);
    void AddRows(QFormLayout* form, KelvaneGroup group, const char* part, QWidget* parent);
    // "Send a test" for the channel whose box holds it, with its result beside it.
    QWidget* MakeTestRow(const ChannelInfo& channel, QWidget* parent);
    void SendTest(ChannelId channel);
    void ReadCertificateNow();

    SettingsDialogOptions Options;
    std::vector<Field> Fields;
    QCheckBox* StartAtLogin = nullptr;
    QLabel* SaveProblem = nullptr;
    QDialogButtonBox* Buttons = nullptr;
    QPushButton* ReadCertificate = nullptr;
    std::map<ChannelId, std::unique_ptr<ChannelTrial>> Trials;
    std::map<ChannelId, QPushButton*> TestButtons;
    std::map<ChannelId, QLabel*> TestResults;
};

} // namespace kel
