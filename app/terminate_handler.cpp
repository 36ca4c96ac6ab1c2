// The handler std::terminate calls when an exception escapes or a noexcept function throws.
//
// libstdc++'s default handler prints the exception's demangled type to stderr before it aborts,
// and so links its whole C++ name demangler and a printf into the program. A window program has
// no stderr to print to, so defining the handler here keeps that code out of the executable:
// the linker takes this definition and never loads the library's. The outcome is the default
// one without the message: abort(), exit code 3.
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() {
    std::abort();
}

}  // namespace __gnu_cxx
