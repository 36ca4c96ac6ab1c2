// Stands in for the web browser and the mail program in the end-to-end test, registered as the
// handler of the "http" and "mailto" links: writes the command line it was started with to a
// marker file, then ends.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (FILE* marker = std::fopen("C:\\link-opened.tmp", "w")) {
        std::fprintf(marker, "%s\n", GetCommandLineA());
        std::fclose(marker);
        // Whole or not at all: the test reads it once it stands under its final name.
        MoveFileExA("C:\\link-opened.tmp", "C:\\link-opened.txt", MOVEFILE_REPLACE_EXISTING);
    }
    return 0;
}
