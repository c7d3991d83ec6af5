#pragma once

#include <QColor>
#include <QString>

namespace quillbox {

// The colour in which the window and the tray show a status tone (named by engine/status_words.h)
// on light or dark surfaces, for text and icons (at least 4.5:1 on the cards of either theme); an
// unknown tone is grey.
QColor toneColour(const QString& tone, bool dark);

} // namespace quillbox
