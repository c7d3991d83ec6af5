#pragma once

#include <QString>
#include <exception>

namespace quillbox {

// The text a screen shows for a failed operation: the failure's own message (the program's
// failures carry a message for users), or a plain notice for a failure without one.
QString failureText(std::exception_ptr failure);

} // namespace quillbox
