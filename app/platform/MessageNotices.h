#pragma once
// The real notices and error boxes: modal message boxes captioned with the application title.
// They run a nested event loop, so the timers keep firing while one is open.

#include "form/Seams.h"

#include <QMessageBox>

#include <memory>
#include <string>

namespace kel {

inline constexpr const char* AppTitle = "KLV Wy3";

// A notice: the text (a carriage return starts a new line), one OK button, no icon.
std::unique_ptr<QMessageBox> MakeNoticeBox(const std::string& text);
// The default error box: the message as given, a stop icon, one OK button.
std::unique_ptr<QMessageBox> MakeErrorBox(const std::string& message);

class MessageBoxNotices : public Notices {
public:
    void Notice(const std::string& text) override;
    // Applies the full-stop rule itself, so a caller may pass a raw message.
    void ErrorBox(const std::string& message) override;
};

} // namespace kel
