// COM for the calling thread, apartment-threaded as the shell link object needs
// (shell/Raccourcis.h), for as long as its owner lives: the one place the program initialises
// COM, owned by the application object for the window's run and by the silent install.
#pragma once

#include <objbase.h>

namespace platform::win32 {

class ComApartment {
public:
    // S_FALSE (COM already initialised on the thread) also has to be balanced by CoUninitialize.
    ComApartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (initialised_) CoUninitialize();
    }

    bool Initialised() const { return initialised_; }

private:
    bool initialised_;
};

}  // namespace platform::win32
