// One install or removal at a time on the machine: a machine-wide named mutex, taken before
// anything is written and held until the process ends. A run that was killed leaves it abandoned,
// which the next run takes as free. Standard users cannot create objects in the machine-wide
// namespace, so no unelevated program can take the name first to block every install.
#pragma once

#include <windows.h>

namespace app {

class RunLock {
public:
    RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();
    // False when another installer or uninstaller of the product holds it.
    bool Held() const { return held_; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

}  // namespace app
