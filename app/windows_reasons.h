// Windows error codes as the reasons the boxes give for a file that could not be written (the
// install's box) or removed (the removal's list), in French. One reading of the codes serves
// both; each keeps its own wording for what is not shared.
#pragma once

#include <cstdint>
#include <string>

namespace app {

enum class SystemFault { AccessDenied, DiskFull, InUse, Other };

SystemFault FaultOfError(std::uint32_t code);

// "accès refusé", "disque plein", "fichier utilisé par un autre programme", else
// "erreur d'écriture N".
std::string WriteFailureReason(std::uint32_t code);
// "accès refusé", "utilisé par un autre programme", else "erreur N": a removal frees room, so a
// full disk is no reason of its own there.
std::string RemovalFailureReason(std::uint32_t code);

}  // namespace app
