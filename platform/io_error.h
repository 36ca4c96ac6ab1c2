// The file layer's I/O error: an exception carrying the Windows error code of a failed file
// operation, with the platform's French text for it. The installer raises it when its temporary
// archive cannot be written (app/install_sequence.cpp); the engine reports its failures as result codes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// "Accès au fichier refusé" for 5, "Disque plein" for 101, "Erreur E/S <code>" otherwise;
// code page 1252 bytes.
std::string IoErrorText(std::uint32_t code);

class IoError : public std::runtime_error {
public:
    explicit IoError(std::uint32_t code) : std::runtime_error(IoErrorText(code)), code_(code) {}
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

}  // namespace platform
