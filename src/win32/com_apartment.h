#pragma once

// Inside the library only: COM in the single-threaded apartment for the life of one call, with
// CoInitializeEx and CoUninitialize from ole32 looked up by name. CoUninitialize only follows a
// result of S_OK or S_FALSE; a thread already in another apartment goes on without.
#include <windows.h>

namespace quillbox::win32 {

class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // Whether COM's functions were there at all.
    bool available() const noexcept { return available_; }

private:
    bool available_ = false;
    bool balance_ = false;
};

} // namespace quillbox::win32
