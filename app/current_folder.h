// The process's current folder kept out of the install tree. The engine's folder walk
// (zip/unzip/folders.cpp) makes a file's missing folders by entering each level in turn, and
// stays in the last one it entered. Windows refuses to remove or rename a folder that is any
// process's current folder: left there, an undone fresh install could not remove the folders it
// made, and the finished window's process would keep the install folder from being removed or
// renamed until it ends. Wine lets such a folder go, so only a look at the current folder itself
// shows the fault (tests/e2e/current_folder_test.py).
#pragma once

#include <string>

namespace app {

// Notes the current folder when made, and puts it back when its scope ends, whatever way it is
// left (an exception's too). Where the folder can no longer be entered, the current folder
// becomes the system folder, which no install tree holds. A run started with its current folder
// inside the install tree is put back there: that pin was the caller's before the run began.
class CurrentFolderKept {
public:
    CurrentFolderKept();
    CurrentFolderKept(const CurrentFolderKept&) = delete;
    CurrentFolderKept& operator=(const CurrentFolderKept&) = delete;
    ~CurrentFolderKept();

private:
    std::wstring folder_;
};

}  // namespace app
