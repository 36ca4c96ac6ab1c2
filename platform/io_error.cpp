/*
 * Maps I/O error codes to French messages; unlisted codes keep their number.
 */
#include "platform/io_error.h"

namespace platform {

std::string IoErrorText(std::uint32_t code) {
    switch (code) {
    // Accents are single code page 1252 bytes, not UTF-8.
    case 5: return "Acc\xE8s au fichier refus\xE9";
    case 101: return "Disque plein";
    default: return "Erreur E/S " + std::to_string(code);
    }
}

}  // namespace platform
