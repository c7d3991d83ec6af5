#pragma once

#include <QString>

namespace quillbox {

// The user's cache base folder: $XDG_CACHE_HOME when it is set to an absolute path (a relative
// value is invalid and ignored, as the base-directory rules say), else ~/.cache.
QString xdgCacheHome();

} // namespace quillbox
