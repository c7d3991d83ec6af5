#pragma once

#include <QString>

namespace quillbox {

// The user's cache base folder: $XDG_CACHE_HOME when it is set to an absolute path (a relative
// value is invalid and ignored, as the base-directory rules say), else ~/.cache.
QString xdgCacheHome();

// The user's state base folder, by the same rule: $XDG_STATE_HOME, else ~/.local/state.
QString xdgStateHome();

} // namespace quillbox
