// The engine's staged files created ahead of it, on threads of their own.
//
// For each file entry the engine creates a temporary file before it decodes the entry. Under Wine
// the creation is a round trip to its server and a search of the folder, and the file's first
// write another round trip, for the file's descriptor: together more than half of what a small
// file costs. Made on other threads while the engine decodes the entries before it, they overlap
// the decoding. The files are the engine's own kind: the same kind of name in the same folder,
// numbered from the run's one count, created new with the same access; the engine still writes,
// checks, stamps and hands over each one itself.
//
// The threads follow a list of the output names the engine will ask for, in its order (the
// payload's directory's file entries). When the engine asks for a later name (an entry refused
// before its file was created), the files made for the names it passed over go; a name the list
// does not hold from the engine's place on ends the creation ahead for the rest of the run. Where
// a creation fails (mostly a folder the engine has not made yet), that entry's file is left to the
// engine, and no more are begun until the engine has moved past it. Names taken meanwhile, by the
// engine or by another thread, are passed as the engine passes names taken by anything: a file is
// only ever created new. A file made and not taken goes when this object does, deleted through its
// handle, which no one else can hold open.
#pragma once

#include <algorithm>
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
    // Threads making them: under Wine one creation takes longer than the decoding of a small
    // file, and its server answers requests of several threads in turn with little wait.
    static constexpr std::size_t ThreadsByDefault = 3;
    // The threads for `names` names: one for each 32 at most, as a thread costs a few creations
    // to start, and at least one.
    static constexpr std::size_t ThreadsFor(std::size_t names) {
        return std::clamp<std::size_t>(names / 32, 1, ThreadsByDefault);
    }

    // Starts making the temporary files of `outputNames` and sets `staging.take` to hand them out.
    StagedFilesAhead(zip::StagedFiles& staging, std::vector<std::string> outputNames,
                     std::size_t threads = ThreadsByDefault);
    StagedFilesAhead(const StagedFilesAhead&) = delete;
    StagedFilesAhead& operator=(const StagedFilesAhead&) = delete;
    // Stops the threads, deletes the files not taken, clears `staging.take` and leaves
    // `staging.nextNumber` behind every number tried.
    ~StagedFilesAhead();

private:
    struct Made {
        char temporary[zip::MaxPathLength + 1] = {};
        platform::File file;
        std::uint32_t error = 0;  // not 0: the engine creates this one itself
        bool ready = false;
    };

    void MakeFiles();
    bool Take(const char* outputName, char (&temporary)[zip::MaxPathLength + 1], platform::File& output);
    void StopAndDeleteTheRest();

    zip::StagedFiles& staging_;
    const std::vector<std::string> outputNames_;
    std::vector<Made> made_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t nextToMake_ = 0;  // the next name no thread has begun
    std::size_t taken_ = 0;       // made_[0, taken_) are the engine's, or were passed over
    std::size_t failed_ = 0;      // while `failing_`: a name whose creation failed, which the engine has not passed
    bool failing_ = false;
    bool stopping_ = false;
    bool stopped_ = false;      // the threads are joined: the engine creates its own files
    std::uint32_t nextNumber_;  // the threads' count of names: each begins at it and moves it on
    std::vector<std::thread> threads_;
};

}  // namespace app
