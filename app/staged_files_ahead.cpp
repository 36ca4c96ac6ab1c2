#include "app/staged_files_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/install_files.h"
#include "zip/unzip/temporary_name.h"

namespace app {
namespace {

// A file made and not taken: it goes through its handle, so that nothing can open it between
// its close and its deletion; by its name if that fails.
void DeleteMade(platform::File& file, const char* temporary) {
    if (DeleteOpenFile(file) != 0) {
        platform::CloseFile(file);
        DeletePlainFile(temporary);
    }
}

}  // namespace

StagedFilesAhead::StagedFilesAhead(zip::StagedFiles& staging, std::vector<std::string> outputNames)
    : staging_(staging),
      outputNames_(std::move(outputNames)),
      made_(outputNames_.size()),
      threadNumber_(staging.nextNumber) {
    if (outputNames_.empty()) {
        stopped_ = true;
        return;
    }
    try {
        thread_ = std::thread([this] { MakeFiles(); });
    } catch (const std::system_error&) {
        stopped_ = true;  // the engine makes every file itself
        return;
    }
    staging_.take = [this](const char* outputName, char (&temporary)[zip::MaxPathLength + 1],
                           platform::File& output) { return Take(outputName, temporary, output); };
}

StagedFilesAhead::~StagedFilesAhead() {
    StopAndDeleteTheRest();
    staging_.take = nullptr;
}

void StagedFilesAhead::MakeFiles() {
    for (std::size_t i = 0; i < outputNames_.size(); ++i) {
        std::uint32_t number = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || i < taken_ + MostAhead; });
            if (stopping_) return;
            if (i < taken_) {
                madeCount_ = i + 1;  // passed over by the engine: nothing to make
                continue;
            }
            number = threadNumber_;
        }
        // The engine's own creation (zip/unzip/extract.cpp): a name taken by anything is passed.
        Made made;
        std::uint32_t error = platform::ErrorFileExists;
        zip::FindTemporaryName(outputNames_[i].c_str(), number, made.temporary, [&](const char* name) {
            error = platform::CreateNew(name, made.file);
            return error == platform::ErrorFileExists || error == platform::ErrorAlreadyExists ||
                   error == platform::ErrorAccessDenied;
        });
        made.error = error;
        {
            std::unique_lock lock(mutex_);
            threadNumber_ = number;
            made_[i] = made;
            madeCount_ = i + 1;
            waitingForEngine_ = made.error != 0;
            changed_.notify_all();
            if (waitingForEngine_) {
                changed_.wait(lock, [&] { return stopping_ || !waitingForEngine_; });
                if (stopping_) return;
            }
        }
    }
}

bool StagedFilesAhead::Take(const char* outputName, char (&temporary)[zip::MaxPathLength + 1],
                            platform::File& output) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    std::size_t wanted = taken_;
    while (wanted < outputNames_.size() && outputNames_[wanted] != outputName) ++wanted;
    if (wanted == outputNames_.size()) {
        lock.unlock();
        StopAndDeleteTheRest();
        return false;
    }
    // The files made for the names the engine passed over are this thread's to delete.
    std::vector<Made> passedOver;
    for (std::size_t i = taken_; i < std::min(madeCount_, wanted); ++i) passedOver.push_back(std::exchange(made_[i], {}));
    taken_ = wanted;
    if (waitingForEngine_ && wanted >= madeCount_) {
        // The engine has made the file the thread could not, and is not making one now: the
        // thread goes on, numbering past the engine's names.
        threadNumber_ = std::max(threadNumber_, staging_.nextNumber);
        waitingForEngine_ = false;
    }
    changed_.notify_all();
    changed_.wait(lock, [&] { return madeCount_ > wanted; });
    Made& made = made_[wanted];
    taken_ = wanted + 1;
    changed_.notify_all();
    const bool madeHere = made.error == 0;
    if (madeHere) {
        std::memcpy(temporary, made.temporary, sizeof temporary);
        output = std::exchange(made.file, {});
    } else {
        // The thread waits behind this one: the engine makes it, numbering past the thread's names.
        staging_.nextNumber = std::max(staging_.nextNumber, threadNumber_);
    }
    lock.unlock();
    for (Made& file : passedOver) {
        if (file.file.IsOpen()) DeleteMade(file.file, file.temporary);
    }
    return madeHere;
}

void StagedFilesAhead::StopAndDeleteTheRest() {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    const std::lock_guard lock(mutex_);
    for (std::size_t i = taken_; i < madeCount_; ++i) {
        if (made_[i].file.IsOpen()) DeleteMade(made_[i].file, made_[i].temporary);
    }
    staging_.nextNumber = std::max(staging_.nextNumber, threadNumber_);
    stopped_ = true;
}

}  // namespace app
