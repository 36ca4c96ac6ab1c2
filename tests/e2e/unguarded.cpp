// The end-to-end test's control for planted DLLs: a program without the installer's defences
// (no restricted search, nothing preloaded) that loads each named DLL by its bare name, as a
// program importing it, or a system DLL acting for it, would. Run from a folder of planted DLLs,
// it leaves their markers: the test that the installer leaves none can fail.
//
//   unguarded NAME.dll...
#include <windows.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) LoadLibraryA(argv[i]);
    return 0;
}
