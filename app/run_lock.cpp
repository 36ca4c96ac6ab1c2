#include "app/run_lock.h"

#include "platform/product.h"

namespace app {
namespace {

constexpr char MutexName[] = "Global\\" BRUNELAQUE_PRODUCT_NAME ".InstallOrRemoval";

}  // namespace

RunLock::RunLock() : mutex_(CreateMutexA(nullptr, FALSE, MutexName)) {
    if (mutex_ == nullptr) return;
    const DWORD waited = WaitForSingleObject(mutex_, 0);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

RunLock::~RunLock() {
    if (mutex_ == nullptr) return;
    if (held_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

}  // namespace app
