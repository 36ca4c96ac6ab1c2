// The engine's staged files created ahead of it, on a thread of their own.
//
// For each file entry the engine creates a temporary file before it decodes the entry. Under Wine
// the creation is a round trip to its server and a search of the folder, about half of what a
// small file costs: made on another thread while the engine decodes the entries before it, the
// creation of the next files overlaps the decoding of this one. The files are the same as the
// engine's own: the same kind of name in the same folder, numbered from the run's one count,
// created new with the same access, and the engine still writes, checks, stamps and hands over
// each one itself.
//
// The thread follows a list of the output names the engine will ask for, in its order (the
// payload's directory's file entries). When the engine asks for another name (an entry refused
// before its file was created, a name the list spells otherwise), the files made for the names it
// passed over go; a name the list does not hold after the engine's place ends the creation ahead
// for the rest of the run. Where a creation fails (a folder the engine has not made yet, mostly),
// that entry's file is left to the engine and the thread waits until the engine has moved past it,
// so that only one of the two numbers names at a time. A file made and not taken goes when this
// object does, deleted through its handle, which no one else can hold open.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "zip/packdefs.h"
#include "zip/unzip/extract.h"

namespace app {

class StagedFilesAhead {
public:
    // Files this many places ahead of the engine at most: a few are enough to keep it from waiting,
    // and each one made is a handle held.
    static constexpr std::size_t MostAhead = 32;

    // Starts making the temporary files of `outputNames` and sets `staging.take` to hand them out.
    StagedFilesAhead(zip::StagedFiles& staging, std::vector<std::string> outputNames);
    StagedFilesAhead(const StagedFilesAhead&) = delete;
    StagedFilesAhead& operator=(const StagedFilesAhead&) = delete;
    // Stops the thread, deletes the files not taken, clears `staging.take` and leaves
    // `staging.nextNumber` behind every number tried.
    ~StagedFilesAhead();

private:
    struct Made {
        char temporary[zip::MaxPathLength + 1] = {};
        platform::File file;
        std::uint32_t error = 0;  // not 0: the engine creates this one itself
    };

    void MakeFiles();
    bool Take(const char* outputName, char (&temporary)[zip::MaxPathLength + 1], platform::File& output);
    void StopAndDeleteTheRest();

    zip::StagedFiles& staging_;
    const std::vector<std::string> outputNames_;
    std::vector<Made> made_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t madeCount_ = 0;  // made_[0, madeCount_) are made
    std::size_t taken_ = 0;      // made_[0, taken_) are the engine's, or were passed over and went
    bool waitingForEngine_ = false;  // behind made_[madeCount_ - 1], which failed
    bool stopping_ = false;
    bool stopped_ = false;       // the thread has been joined: the engine creates its own files
    std::uint32_t threadNumber_;  // the thread's count of names, read while it waits or after it ended
    std::thread thread_;
};

}  // namespace app
