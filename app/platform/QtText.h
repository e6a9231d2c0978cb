#pragma once
// The widget boundary of the 8-bit texts: the program's texts are Windows-1252 bytes, the
// widgets hold Unicode. A character the code page lacks becomes '?' on the way back.

#include "common/Text.h"

#include <QString>

#include <string>
#include <string_view>

namespace kel {

inline QString ToQ(std::string_view ansi) {
    return QString::fromStdString(AnsiToUtf8(ansi));
}

inline std::string FromQ(const QString& text) {
    return Utf8ToAnsi(text.toStdString(), '?');
}

} // namespace kel
