// The installer's folder making with its failure left pending: the install folder is made ahead
// of the driver, which makes every folder it needs itself, so the caller collects the failure
// with TakeIoResult() and ignores it on purpose.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// The error code of the latest failed operation not yet collected; 0 when none.
std::uint32_t TakeIoResult();

// Creates one folder (the last level only); the failure is left pending.
void CreateDir(const std::string& path);

}  // namespace platform
