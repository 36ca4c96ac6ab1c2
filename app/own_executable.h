// The program's own executable file, by its path.
#pragma once

#include <string>

namespace app {

// The running executable's full path, as the ANSI calls name it; empty when it has no such name.
std::string OwnExecutablePath();

}  // namespace app
