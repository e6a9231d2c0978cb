/*
 * Builds the settings dialog from the KelvaneKeys table and keeps one Field (key, editor, problem
 * label) per shown key in Fields. MakePage makes a scrolling tab per group and calls AddRows,
 * which creates each row and wires line edits to Judge. Once all pages exist, the constructor
 * fills every editor and judges them all. Judge paints a field's label and sets the blocking
 * property that HasProblem reads to enable OK. Values, used by SendTest and accept, turns the
 * editors' texts back into settings through the reader.
 */
#include "SettingsDialog.h"

#include "app/platform/QtText.h"
#include "common/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace kel {

namespace {

const char* const ReadCertificateHint = "Reading the certificate is not available in this build";

// The channel's name in the names of its test button and result ("TestMail").
QString TestName(const ChannelInfo& channel) {
    return QStringLiteral("Test") + QString::fromLatin1(channel.KeyPrefix);
}

// Shows the blocking problem first and then the notes, joined by "; ": blocking "" with notes
// {"a","b"} gives "a; b" in the muted colour. HasProblem reads the "blocking" property, not the
// text, so notes alone never disable OK.
void SetProblemText(QLabel* label, const std::string& blocking, const std::vector<std::string>& notes) {
    std::string text = blocking;
    for (const std::string& n : notes) {
        text += (text.empty() ? "" : "; ") + n;
    }
    label->setText(ToQ(text));
    label->setProperty("blocking", !blocking.empty());
    label->setStyleSheet(blocking.empty() ? QStringLiteral("color: palette(mid);")
                                          : QStringLiteral("color: #b00000;"));
    label->setVisible(!text.empty());
}

} // namespace

SettingsDialog::SettingsDialog(SettingsDialogOptions options, QWidget* parent)
    : QDialog(parent), Options(std::move(options)) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Kelvane settings"));
    // Each key yields at most one Field, so this capacity keeps push_back in AddRows from moving
    // the Fields already made.
    Fields.reserve(KelvaneKeys().size());

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("SettingsTabs"));
    for (KelvaneGroup g : {KelvaneGroup::SecurePages, KelvaneGroup::Alerts, KelvaneGroup::History,
                           KelvaneGroup::Metrics, KelvaneGroup::StartUp}) {
        tabs->addTab(MakePage(g), QString::fromLatin1(KelvaneGroupTitle(g)));
    }

    SaveProblem = new QLabel(this);
    SaveProblem->setObjectName(QStringLiteral("SaveProblem"));
    SaveProblem->setAccessibleName(QStringLiteral("Save problem"));
    SaveProblem->setWordWrap(true);
    SaveProblem->setStyleSheet(QStringLiteral("color: #b00000;"));
    // Shown only by accept after a failed save, and hidden again when a later save succeeds.
    SaveProblem->hide();

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("SettingsButtons"));
    Buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("buOk"));
    Buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("buCancel"));
    Buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(SaveProblem);
    layout->addWidget(Buttons);

    // Filled only after every page exists, because AddRows adds the Fields. Setting a line edit's
    // text already fires its Judge, and JudgeAll then also covers check boxes and combo boxes,
    // which have no such connection.
    for (Field& f : Fields) {
        SetText(f, KelvaneValueText(Options.Values, *f.Key));
    }
    JudgeAll();
    resize(760, 620);
}

SettingsDialog::~SettingsDialog() {
    // The tests under way end before the dialog goes (their results would have nowhere to go).
    Trials.clear();
}

// Picks the editor from the key: a check box for YesNo, a combo box when the key lists choices,
// otherwise a line edit. The key's hint becomes its tooltip, its accessible description and, for
// text, its placeholder.
QWidget* SettingsDialog::MakeEditor(const KelvaneKey& key, QWidget* parent) {
    const QString caption = QString::fromLatin1(key.Caption);
    const QString hint = QString::fromLatin1(key.Hint);
    QWidget* editor = nullptr;
    if (key.KindOf() == KelvaneKey::Kind::YesNo) {
        editor = new QCheckBox(caption, parent);
    } else if (key.Choices != nullptr) {
        auto* combo = new QComboBox(parent);
        // Choices is a list ended by a null pointer.
        for (const char* const* w = key.Choices; *w != nullptr; ++w) {
            combo->addItem(QString::fromLatin1(*w));
        }
        editor = combo;
    } else {
        auto* edit = new QLineEdit(parent);
        edit->setPlaceholderText(hint);
        if (key.KindOf() == KelvaneKey::Kind::Number) {
            edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 16);
            edit->setPlaceholderText({});
        }
        editor = edit;
    }
    editor->setObjectName(QString::fromLatin1(key.Name));
    editor->setAccessibleName(caption);
    editor->setAccessibleDescription(hint);
    editor->setToolTip(hint);
    return editor;
}

// Reads an editor back as settings text: "yes" or "no" for a check box, otherwise the shown text
// turned into Windows-1252 by FromQ.
std::string SettingsDialog::TextOf(const Field& f) const {
    if (auto* box = qobject_cast<QCheckBox*>(f.Editor)) {
        return box->isChecked() ? "yes" : "no";
    }
    if (auto* combo = qobject_cast<QComboBox*>(f.Editor)) {
        return FromQ(combo->currentText());
    }
    // Any editor that is neither a check box nor a combo box is a line edit, as MakeEditor makes
    // only these three.
    return FromQ(static_cast<QLineEdit*>(f.Editor)->text());
}

// The inverse of TextOf: only the exact text "yes" checks a box, and a combo text that matches no
// item selects the first item.
void SettingsDialog::SetText(const Field& f, const std::string& text) {
    if (auto* box = qobject_cast<QCheckBox*>(f.Editor)) {
        box->setChecked(text == "yes");
    } else if (auto* combo = qobject_cast<QComboBox*>(f.Editor)) {
        const int i = combo->findText(ToQ(text), Qt::MatchFixedString); // letter case aside, as the reader
        combo->setCurrentIndex(i < 0 ? 0 : i);
    } else {
        static_cast<QLineEdit*>(f.Editor)->setText(ToQ(text));
    }
}

void SettingsDialog::Judge(Field& f) {
    const std::string text = TextOf(f);
    const std::string why = KelvaneValueProblem(*f.Key, text);
    // Notes are looked for only when nothing blocks, so a blocking problem is shown alone.
    SetProblemText(f.Problem, why,
                   why.empty() ? KelvaneValueNotes(*f.Key, text) : std::vector<std::string>{});
    if (Buttons != nullptr) {
        // OK is decided again over every field, not just this one, since another field may still
        // block.
        Buttons->button(QDialogButtonBox::Ok)->setEnabled(!HasProblem());
    }
}

void SettingsDialog::JudgeAll() {
    for (Field& f : Fields) {
        Judge(f);
    }
}

// A field that was never judged has no blocking property, which reads as false.
bool SettingsDialog::HasProblem() const {
    for (const Field& f : Fields) {
        if (f.Problem->property("blocking").toBool()) {
            return true;
        }
    }
    return false;
}

// Adds a row for each key of the group whose part equals part, in table order, with the editor and
// any button on one line and the problem label under it.
void SettingsDialog::AddRows(QFormLayout* form, KelvaneGroup group, const char* part, QWidget* parent) {
    for (const KelvaneKey& key : KelvaneKeys()) {
        if (key.Group != group || std::string_view(key.Part) != part) {
            continue;
        }
        Field f{&key, MakeEditor(key, parent), new QLabel(parent)};
        f.Problem->setObjectName(QString::fromLatin1(key.Name) + QStringLiteral("Problem"));
        f.Problem->setAccessibleName(QString::fromLatin1(key.Caption) + QStringLiteral(": problem"));
        f.Problem->setWordWrap(true);
        f.Problem->hide();

        auto* cell = new QWidget(parent);
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(2);
        auto* line = new QHBoxLayout;
        // Free text and choices take the spare width; numbers and check boxes keep their own size.
        const bool wide = key.KindOf() == KelvaneKey::Kind::Text || key.KindOf() == KelvaneKey::Kind::Choice;
        line->addWidget(f.Editor, wide ? 1 : 0);
        // Only the certificate pin key gets the read button, and it is enabled only when the
        // options supply ReadCertificate.
        if (std::string_view(key.Name) == "TlsPinSha256") {
            ReadCertificate = new QPushButton(QStringLiteral("Read the certificate now"), parent);
            ReadCertificate->setObjectName(QStringLiteral("ReadCertificate"));
            ReadCertificate->setAccessibleName(ReadCertificate->text());
            const bool can = static_cast<bool>(Options.ReadCertificate);
            ReadCertificate->setEnabled(can);
            ReadCertificate->setToolTip(
                can ? QStringLiteral("Fetch the page's certificate, look at it and pin it")
                    : QString::fromLatin1(ReadCertificateHint));
            connect(ReadCertificate, &QPushButton::clicked, this, [this] { ReadCertificateNow(); });
            line->addWidget(ReadCertificate);
        }
        // A free-text line edit already stretches; every other line gets a stretch after its
        // editor so the editor stays at the left.
        if (f.Key->KindOf() != KelvaneKey::Kind::Text || key.Choices != nullptr) {
            line->addStretch(1);
        }
        cellLayout->addLayout(line);
        cellLayout->addWidget(f.Problem);

        if (key.KindOf() == KelvaneKey::Kind::YesNo) {
            form->addRow(cell); // a check box carries its caption itself
        } else {
            auto* label = new QLabel(QString::fromLatin1(key.Caption), parent);
            label->setObjectName(QString::fromLatin1(key.Name) + QStringLiteral("Label"));
            label->setBuddy(f.Editor);
            form->addRow(label, cell);
        }
        Fields.push_back(f);
        Field& kept = Fields.back();
        if (auto* edit = qobject_cast<QLineEdit*>(kept.Editor)) {
            // The lambda keeps the index, not a reference, and looks the Field up in Fields at
            // each change.
            const size_t i = Fields.size() - 1;
            connect(edit, &QLineEdit::textChanged, this, [this, i] { Judge(Fields[i]); });
        }
    }
}

// Registers the button and its result label under the channel's id, which is how SendTest finds
// them; for the prefix Mail they are named TestMail and TestMailResult.
QWidget* SettingsDialog::MakeTestRow(const ChannelInfo& channel, QWidget* parent) {
    const QString part = QString::fromLatin1(channel.Caption);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(QStringLiteral("Send a test"), row);
    button->setObjectName(TestName(channel));
    // Several buttons read "Send a test": the accessible name says which channel.
    button->setAccessibleName(QStringLiteral("Send a test: ") + part);
    button->setToolTip(
        QStringLiteral("Sends a test alert through this channel alone, with the values as typed"));
    auto* result = new QLabel(row);
    result->setObjectName(TestName(channel) + QStringLiteral("Result"));
    result->setAccessibleName(QStringLiteral("Test result: ") + part);
    result->setWordWrap(true);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(button);
    layout->addWidget(result, 1);
    TestButtons[channel.Id] = button;
    TestResults[channel.Id] = result;
    connect(button, &QPushButton::clicked, this, [this, id = channel.Id] { SendTest(id); });
    return row;
}

QWidget* SettingsDialog::MakePage(KelvaneGroup group) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    if (group == KelvaneGroup::Alerts) {
        // One box per channel (and one for what every channel shares), in the table's order;
        // a channel's box ends with its test.
        std::vector<const KelvaneKey*> parts;
        // Keeps the first key of each distinct part in table order: parts "", Mail, "", Sms give
        // three boxes, for "", Mail and Sms.
        for (const KelvaneKey& key : KelvaneKeys()) {
            if (key.Group == group && std::none_of(parts.begin(), parts.end(), [&](const KelvaneKey* k) {
                    return std::string_view(k->Part) == key.Part;
                })) {
                parts.push_back(&key);
            }
        }
        for (const KelvaneKey* first : parts) {
            const QString part = QString::fromLatin1(first->Part);
            auto* box = new QGroupBox(part, page);
            box->setObjectName(QStringLiteral("Part ") + part);
            auto* boxLayout = new QVBoxLayout(box);
            auto* form = new QFormLayout;
            AddRows(form, group, first->Part, box);
            boxLayout->addLayout(form);
            // Only a part whose first key names a channel gets a test row.
            if (first->Channel != nullptr) {
                boxLayout->addWidget(MakeTestRow(*first->Channel, box));
            }
            layout->addWidget(box);
        }
    } else {
        auto* form = new QFormLayout;
        // Outside Alerts, only keys with the empty part are shown.
        AddRows(form, group, "", page);
        layout->addLayout(form);
        if (group == KelvaneGroup::StartUp) {
            // This check box is not a Field: its state is not in Values, and accept applies it
            // through SetStartAtLogin.
            StartAtLogin = new QCheckBox(QStringLiteral("Start at login"), page);
            StartAtLogin->setObjectName(QStringLiteral("StartAtLogin"));
            StartAtLogin->setAccessibleName(StartAtLogin->text());
            StartAtLogin->setChecked(Options.StartAtLogin);
            StartAtLogin->setEnabled(static_cast<bool>(Options.SetStartAtLogin));
            StartAtLogin->setToolTip(
                QStringLiteral("Starts the program in this working folder when you log in"));
            form->addRow(StartAtLogin);
        }
    }
    layout->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

// Writes every field into an empty IniFile and reads it back with ReadKelvaneSettings, so the
// typed values go through the section's own reader, defaults included.
KelvaneSettings SettingsDialog::Values() const {
    IniFile ini;
    for (const Field& f : Fields) {
        ini.WriteString(KelvaneSection, f.Key->Name, TextOf(f));
    }
    return ReadKelvaneSettings(ini).Values;
}

void SettingsDialog::SendTest(ChannelId part) {
    QLabel* result = TestResults.at(part);
    // A blocking field refuses the test at once and leaves the button enabled.
    if (HasProblem()) {
        result->setText(QStringLiteral("FAILED: correct the values marked in red first"));
        return;
    }
    QPushButton* button = TestButtons.at(part);
    button->setEnabled(false);
    result->setText(QStringLiteral("sending..."));
    auto done = [this, part, button, result](const std::string& line) {
        // Called on the test's own thread (or at once): the widgets are touched on the dialog's.
        QMetaObject::invokeMethod(
            this,
            [this, part, button, result, line] {
                result->setText(QString::fromStdString(line)); // the channels' lines are UTF-8
                button->setEnabled(true);
                // The queued call runs only after SendTest has returned, so this erase comes after
                // the trial is stored, even when done was called at once.
                Trials.erase(part);
            },
            Qt::QueuedConnection);
    };
    // Any earlier trial of this channel is ended before the new one starts.
    Trials.erase(part);
    std::unique_ptr<ChannelTrial> trial =
        TestOneChannel(Values(), part, Options.DecimalSeparator, std::move(done));
    if (trial) {
        Trials[part] = std::move(trial);
    }
}

// Hands the pin field's current text to the options' reader; a returned pin replaces it and is
// judged, and a cancelled read leaves the field as it was.
void SettingsDialog::ReadCertificateNow() {
    if (!Options.ReadCertificate) {
        return;
    }
    for (Field& f : Fields) {
        if (std::string_view(f.Key->Name) == "TlsPinSha256") {
            const std::optional<std::string> pin = Options.ReadCertificate(this, TextOf(f));
            if (pin) {
                SetText(f, *pin);
                Judge(f);
            }
            return;
        }
    }
}

void SettingsDialog::accept() {
    // Checked again because accept is public and can be called directly.
    if (HasProblem()) {
        return;
    }
    const KelvaneSettings values = Values();
    // Saving comes first: when it throws, the dialog stays open with the reason and nothing is
    // applied or switched.
    try {
        SaveKelvaneSettings(Options.SettingsFile, values);
    } catch (const std::exception& e) {
        SaveProblem->setText(QStringLiteral("Settings not saved: ") + ToQ(e.what()));
        SaveProblem->show();
        return;
    }
    SaveProblem->hide();
    if (Options.Apply) {
        Options.Apply(values);
    }
    // Start at login is switched only when it is enabled and differs from the state the dialog
    // opened with.
    if (StartAtLogin->isEnabled() && StartAtLogin->isChecked() != Options.StartAtLogin &&
        Options.SetStartAtLogin) {
        Options.SetStartAtLogin(StartAtLogin->isChecked());
    }
    QDialog::accept();
}

} // namespace kel
