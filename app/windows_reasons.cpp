/*
 * Turns a Windows error code into a reason in two steps: FaultOfError sorts the code into a
 * SystemFault, then each reason function maps that fault to its own text, adding the number when
 * no text fits.
 */
#include "app/windows_reasons.h"

#include "app/texts.h"
#include "platform/files.h"

namespace app {
namespace {

// Codes that platform/files.h does not name, since the engine never tests for them.
constexpr std::uint32_t ErrorLockViolation = 33;
constexpr std::uint32_t ErrorHandleDiskFull = 39;

}  // namespace

SystemFault FaultOfError(std::uint32_t code) {
    switch (code) {
    case platform::ErrorAccessDenied: return SystemFault::AccessDenied;
    case platform::ErrorDiskFull:
    case ErrorHandleDiskFull: return SystemFault::DiskFull;
    case platform::ErrorSharingViolation:
    case ErrorLockViolation: return SystemFault::InUse;
    default: return SystemFault::Other;
    }
}

std::string WriteFailureReason(std::uint32_t code) {
    switch (FaultOfError(code)) {
    case SystemFault::AccessDenied: return texts::ReasonAccessDenied;
    case SystemFault::DiskFull: return texts::ReasonDiskFull;
    case SystemFault::InUse: return texts::ReasonFileInUse;
    case SystemFault::Other: break;
    }
    return texts::ReasonWriteError + std::to_string(code);
}

std::string RemovalFailureReason(std::uint32_t code) {
    switch (FaultOfError(code)) {
    case SystemFault::AccessDenied: return texts::ReasonAccessDenied;
    case SystemFault::InUse: return texts::ReasonInUse;
    // A full disk gets the numbered text here: code 39 gives ReasonError followed by "39", where
    // WriteFailureReason gives ReasonDiskFull.
    case SystemFault::DiskFull:
    case SystemFault::Other: break;
    }
    return texts::ReasonError + std::to_string(code);
}

}  // namespace app
