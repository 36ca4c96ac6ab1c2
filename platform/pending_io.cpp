/*
 * Makes folders, parking a failure's code in one shared variable until it is collected.
 */
#include "platform/pending_io.h"

namespace platform {
namespace {

std::uint32_t pendingIoError = 0;

void Leave(std::uint32_t code) {
    // A success keeps an earlier failure: 5, then 0, leaves 5.
    if (code != 0) pendingIoError = code;
}

}  // namespace

std::uint32_t TakeIoResult() {
    const std::uint32_t code = pendingIoError;
    pendingIoError = 0;
    return code;
}

void CreateDir(const std::string& path) { Leave(MakeFolder(path.c_str())); }

}  // namespace platform
