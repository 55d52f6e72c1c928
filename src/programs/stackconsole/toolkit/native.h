// What the toolkit's own files share of the native widgets; nothing outside the toolkit includes it.
#pragma once

#include <QFont>
#include <QString>

#include <string>
#include <string_view>

#include "programs/stackconsole/toolkit/event.h"

class QWidget;

namespace kesta::console::toolkit::native {

inline QString text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string text(const QString& text) {
    return text.toStdString();
}

/// A label for a button, check box or menu item: "&" is shown as it stands, not as a shortcut mark.
inline QString plain_label(std::string_view label) {
    return text(label).replace('&', "&&");
}

/// The fixed-width font of lists, at the size of the windows' font.
QFont fixed_font();

/// The pointer's place on the screen now.
Point pointer();

}  // namespace kesta::console::toolkit::native
