#pragma once
// The main window's widgets, created from the window's design table (form/FormDesign.h): every
// control with its name, parent, geometry, caption and design state, in the design's order.

#include "form/FormView.h"

#include <QString>

#include <map>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

struct THX27f1Ui {
    // Request panel.
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* laQaxadds = nullptr;
    QLabel* laQaxadds2 = nullptr;
    QLineEdit* URLEdit = nullptr;
    QLineEdit* ProxyHostEdit = nullptr;
    QLineEdit* ProxyPortEdit = nullptr;
    QLineEdit* DataEdit = nullptr;
    QLineEdit* DateTimeEdit = nullptr;
    QComboBox* HttpVersionComboBox = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* GetButton = nullptr;
    QPushButton* HeadButton = nullptr;
    QPushButton* PostButton = nullptr;
    QPushButton* AbortButton = nullptr;
    QPushButton* ParseButton = nullptr;
    QPushButton* PutButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QCheckBox* DisplayHeaderCheckBox = nullptr;
    QLineEdit* PostContentTypeEdit = nullptr;

    // Monitor panel.
    QFrame* PanelQax = nullptr;
    QWidget* shVisualAlarmBell = nullptr;
    QLabel* laTxtTriggerTture = nullptr;
    QLabel* laAlarmState = nullptr;
    QLabel* laAlarmLatchedState = nullptr;
    QLabel* laLineFrmHTML = nullptr;
    QLabel* laMostRecentTture = nullptr;
    QLabel* laTxtRefreshRate = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* laSuccessfulUpdates = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* laAlrmStrtStop = nullptr;
    QLabel* laTxtOnOff0Limit = nullptr;
    QLabel* laOnOff0Limit = nullptr;
    QWidget* shTture0 = nullptr;
    QWidget* shOnOff0 = nullptr;
    QLabel* laOnOffLimitCreep = nullptr;
    QLabel* laTxtOnOff0Rding = nullptr;
    QLabel* laOnOff0Rding = nullptr;
    QLabel* laSuccessfulUpdatesTSS = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* laAlarmCausedBy = nullptr;
    QLabel* laTxtAlrmCaused = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* laDataFreshTestCap = nullptr;
    QLabel* laDataFreshTest = nullptr;
    QLabel* laSameDataSeenCount = nullptr;
    QCheckBox* cbTture0 = nullptr;
    QCheckBox* cbOnOff0 = nullptr;
    QLineEdit* eTriggerTture = nullptr;
    QPushButton* buAlarmOn = nullptr;
    QPushButton* buAlarmLatchClear = nullptr;
    QPushButton* buCheckAndReport = nullptr;
    QLineEdit* eMinsBetweenFetches = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* buTestBeep = nullptr;
    QLineEdit* eRaiseTriggerForDB = nullptr;
    QComboBox* cbAlrmSoundFrm = nullptr;
    QPushButton* buQuit = nullptr;
    QComboBox* cbAlrmSoundTo = nullptr;
    QPushButton* buHelp = nullptr;
    QLineEdit* eOnOff0LimitCreepPerMin = nullptr;
    QPushButton* buRaiseLimit = nullptr;
    QComboBox* cbDataSourceType = nullptr;

    // The display log and the document view.
    QPlainTextEdit* DisplayMemo = nullptr;
    QPlainTextEdit* DocumentMemo = nullptr;

    // The named controls the monitor sees, by name.
    std::map<kel::Ctl, QWidget*> Controls;

    // Creates every widget of the design on the form.
    void setupUi(QWidget* form);
    QWidget* Widget(kel::Ctl c) const;
};

namespace kel {
// Sets a label's caption; a label that sizes itself to its caption follows the new one.
void SetCaption(QLabel* label, const QString& text);
} // namespace kel
