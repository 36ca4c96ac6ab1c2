// One install or removal at a time on the machine: a named mutex, taken before anything is
// written and held until the process ends. A run that was killed leaves it abandoned, which the
// next run takes as free.
//
// Any local process, a standard user's too, may create a mutex in the machine-wide `Global\`
// namespace, and one that takes the name first would make every install and removal exit 1618.
// So the mutex lives in a private namespace whose boundary is the Administrators group: only a
// process whose token holds that group enabled (an elevated administrator, LocalSystem) can
// create the namespace, and its access list lets only Administrators and SYSTEM open it or make
// objects in it. A namespace of the same name made by another user has another boundary and is
// another namespace.
//
// Where the system offers no private namespaces (Wine 8 exports CreateBoundaryDescriptorW as a
// stub that fails, and none of the other functions), or the namespace cannot be made or opened
// (a run without the Administrators group, which cannot write the install folder either), the
// mutex is the machine-wide `Global\` one, as a standard user could take it first. A run of each
// kind does not exclude one of the other.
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
    // Whether the mutex is the private namespace's (else the machine-wide one).
    bool InPrivateNamespace() const { return namespace_ != nullptr; }

private:
    HANDLE boundary_ = nullptr;
    HANDLE namespace_ = nullptr;
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

}  // namespace app
