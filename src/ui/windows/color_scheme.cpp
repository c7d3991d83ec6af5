// The desktop's appearance on Windows: the palette that the platform plug-in derives from the
// system's light or dark setting.
#include "ui/color_scheme.h"

namespace quillbox {

void ColorScheme::_watch(const QString&) {
    answered_ = true;
}

} // namespace quillbox
