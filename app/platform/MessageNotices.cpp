#include "MessageNotices.h"

#include "QtText.h"
#include "common/Convert.h"

namespace kel {

namespace {

std::unique_ptr<QMessageBox> MakeBox(QMessageBox::Icon icon, const std::string& text) {
    QString shown = ToQ(text);
    // The texts separate their lines with CR alone; CR LF stays one break.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Parentless, so the box is centred on the screen and modal for the whole application.
    auto box = std::make_unique<QMessageBox>(icon, QString::fromLatin1(AppTitle), shown, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

std::unique_ptr<QMessageBox> MakeNoticeBox(const std::string& text) {
    return MakeBox(QMessageBox::NoIcon, text);
}

std::unique_ptr<QMessageBox> MakeErrorBox(const std::string& message) {
    return MakeBox(QMessageBox::Critical, message);
}

void MessageBoxNotices::Notice(const std::string& text) {
    MakeNoticeBox(text)->exec();
}

void MessageBoxNotices::ErrorBox(const std::string& message) {
    MakeErrorBox(WithFullStop(message))->exec();
}

} // namespace kel
