// The errors raised around COM: the OLE error of a failed object creation, carrying the HRESULT,
// and the interface-cast error of an object that lacks an interface. Messages are code page 1252
// bytes without a final period (the application's error box appends one).
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace shell {

// The system's text for `code` (FormatMessageA, trailing line break and period removed), or
// "Erreur OLE %.8x" with the code when the system has no text for it.
std::string OleErrorText(HRESULT code);

class OleError : public std::runtime_error {
public:
    explicit OleError(HRESULT code) : std::runtime_error(OleErrorText(code)), code_(code) {}
    HRESULT code() const { return code_; }

private:
    HRESULT code_;
};

class InterfaceCastError : public std::runtime_error {
public:
    InterfaceCastError()
        : std::runtime_error("Interface non support\xE9"
                             "e") {}
};

}  // namespace shell
