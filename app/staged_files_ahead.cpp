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
    if (!file.IsOpen()) return;
    if (DeleteOpenFile(file) != 0) {
        platform::CloseFile(file);
        DeletePlainFile(temporary);
    }
}

// The engine's own creation (zip/unzip/extract.cpp): a name taken by anything is passed. Then a
// write of nothing, so that Wine fetches the file's descriptor from its server here rather than
// at the engine's first write; on Windows it does nothing. 0 or the error of the last creation
// tried.
std::uint32_t MakeOne(const std::string& outputName, std::uint32_t& number, char (&temporary)[zip::MaxPathLength + 1],
                      platform::File& file) {
    std::uint32_t error = platform::ErrorFileExists;
    zip::FindTemporaryName(outputName.c_str(), number, temporary, [&](const char* name) {
        error = platform::CreateNew(name, file);
        return zip::NameIsHeld(error);
    });
    if (error == 0) {
        std::uint32_t none = 0;
        platform::WriteFile(file, "", 0, none);
    }
    return error;
}

}  // namespace

StagedFilesAhead::StagedFilesAhead(zip::StagedFiles& staging, std::vector<std::string> outputNames, std::size_t threads)
    : staging_(staging),
      outputNames_(std::move(outputNames)),
      made_(outputNames_.size()),
      nextNumber_(staging.nextNumber) {
    try {
        for (std::size_t i = 0; i < std::min(threads, outputNames_.size()); ++i)
            threads_.emplace_back([this] { MakeFiles(); });
    } catch (const std::system_error&) {
        // With fewer threads, or none: the engine makes the files the threads do not.
    }
    if (threads_.empty()) {
        stopped_ = true;
        return;
    }
    staging_.take = [this](const char* outputName, char(&temporary)[zip::MaxPathLength + 1], platform::File& output) {
        return Take(outputName, temporary, output);
    };
}

StagedFilesAhead::~StagedFilesAhead() {
    StopAndDeleteTheRest();
    staging_.take = nullptr;
}

void StagedFilesAhead::MakeFiles() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stopping_ || nextToMake_ >= outputNames_.size() ||
                   (!failing_ && std::max(nextToMake_, taken_) < taken_ + MostAhead);
        });
        if (stopping_ || nextToMake_ >= outputNames_.size()) return;
        const std::size_t i = std::max(nextToMake_, taken_);  // the names passed over are not made
        if (i >= outputNames_.size()) return;
        nextToMake_ = i + 1;
        std::uint32_t number = nextNumber_++;
        lock.unlock();

        Made made;
        made.error = MakeOne(outputNames_[i], number, made.temporary, made.file);
        made.ready = true;

        lock.lock();
        nextNumber_ = std::max(nextNumber_, number);
        if (made.error != 0 && i >= taken_ && (!failing_ || i < failed_)) {
            failing_ = true;
            failed_ = i;
        }
        if (i < taken_) {
            // Passed over while it was made: this thread deletes it.
            lock.unlock();
            DeleteMade(made.file, made.temporary);
            lock.lock();
            continue;
        }
        made_[i] = made;
        changed_.notify_all();
    }
}

bool StagedFilesAhead::Take(const char* outputName, char (&temporary)[zip::MaxPathLength + 1], platform::File& output) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    // The engine is making no file now: the threads number past the names it made itself.
    nextNumber_ = std::max(nextNumber_, staging_.nextNumber);
    std::size_t wanted = taken_;
    while (wanted < outputNames_.size() && outputNames_[wanted] != outputName) ++wanted;
    if (wanted == outputNames_.size()) {
        lock.unlock();
        StopAndDeleteTheRest();
        return false;
    }
    // The files made for the names the engine passed over are this thread's to delete; those
    // still being made, their thread's.
    std::vector<Made> passedOver;
    for (std::size_t i = taken_; i < wanted; ++i) {
        if (made_[i].ready) passedOver.push_back(std::exchange(made_[i], {}));
    }
    taken_ = wanted;
    // The engine has made the file a thread could not (or passed its name), and is making none
    // now: the threads go on.
    if (failing_ && failed_ < wanted) failing_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return made_[wanted].ready; });
    Made& made = made_[wanted];
    taken_ = wanted + 1;
    changed_.notify_all();
    const bool madeAhead = made.error == 0;
    if (madeAhead) {
        std::memcpy(temporary, made.temporary, sizeof temporary);
        output = std::exchange(made.file, {});
    } else {
        // The engine makes it, with a number of its own past the threads' names.
        staging_.nextNumber = std::max(staging_.nextNumber, nextNumber_);
        nextNumber_ = staging_.nextNumber + 1;
    }
    lock.unlock();
    for (Made& file : passedOver) DeleteMade(file.file, file.temporary);
    return madeAhead;
}

void StagedFilesAhead::StopAndDeleteTheRest() {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    const std::lock_guard lock(mutex_);
    for (std::size_t i = taken_; i < made_.size(); ++i) DeleteMade(made_[i].file, made_[i].temporary);
    staging_.nextNumber = std::max(staging_.nextNumber, nextNumber_);
    stopped_ = true;
}

}  // namespace app
