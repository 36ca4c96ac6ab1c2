#include "app/run_log.h"

#include <string>

#include "app/log_format.h"
#include "app/texts.h"
#include "app/windows_reasons.h"
#include "platform/win32/ui/wide_text.h"

namespace app {
namespace {

// Names tried for the default file when the first is taken.
constexpr int DefaultNameAttempts = 10;
constexpr unsigned char ByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr std::int64_t TicksPerMinute = 60LL * 10'000'000;  // FILETIME counts 100 ns

std::int64_t Ticks(const SYSTEMTIME& time) {
    FILETIME file{};
    if (!SystemTimeToFileTime(&time, &file)) return 0;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

// Now, in local time, with its offset from UTC as the time zone's rules give it for this moment
// (daylight saving time included).
LogClock Now() {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    SYSTEMTIME local = utc;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    LogClock clock{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds,
                   0};
    clock.offsetMinutes = static_cast<int>((Ticks(local) - Ticks(utc)) / TicksPerMinute);
    return clock;
}

std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    if (size <= 0) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The user's temporary folder, with its final '\'; empty when the system gives none.
std::wstring TempFolder() {
    wchar_t folder[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return {};
    return std::wstring(folder, length);
}

}  // namespace

RunLog::~RunLog() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

std::uint32_t RunLog::Create(const std::wstring& path) {
    // CREATE_NEW fails on anything at the name, a dangling link included; FILE_FLAG_OPEN_REPARSE_POINT
    // keeps the name itself from being followed to wherever a link there would lead. Readers
    // (an administrator's viewer while the run goes on) are welcome; writers and deleters are not.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    file_ = file;
    path_ = path;
    DWORD written = 0;
    if (!WriteFile(file_, ByteOrderMark, sizeof ByteOrderMark, &written, nullptr) || written != sizeof ByteOrderMark)
        writeError_ = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
    return 0;
}

std::uint32_t RunLog::CreateInTemp() {
    const std::wstring folder = TempFolder();
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    const LogClock clock = Now();
    std::uint32_t error = ERROR_FILE_EXISTS;
    for (int attempt = 1; attempt <= DefaultNameAttempts; ++attempt) {
        error = Create(folder + ui::FromTexts(DefaultLogName(clock, attempt)));
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return error;
}

void RunLog::Open(const std::wstring& path) {
    asked_ = true;
    const std::uint32_t error = path.empty() ? CreateInTemp() : Create(path);
    if (error == 0) return;
    refusedPath_ = path.empty() ? TempFolder() + ui::FromTexts(DefaultLogName(Now(), 1)) : path;
    refusedError_ = error;
    // The default file stands in for one asked by name; when the default itself failed, there is none.
    if (!path.empty()) (void)CreateInTemp();
}

void RunLog::Add(std::wstring_view event) {
    if (file_ == INVALID_HANDLE_VALUE || writeError_ != 0) return;
    const std::string line = LogTimeStamp(Now()) + " " + Utf8(event) + "\r\n";
    DWORD written = 0;
    // One write a line, so that a run killed between two lines leaves whole lines behind.
    if (!WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written != line.size())
        writeError_ = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
}

void RunLog::AddRefusal() {
    if (refusedError_ == 0) return;
    Add(L"the log asked for could not be made at " + refusedPath_ + L": " + LogError(refusedError_) +
        L"; it is here instead");
}

void RunLog::AddExit(Run run, ExitCode code) { Add(LogText(ExitLine(run, code))); }

std::wstring LogText(std::string_view programText) { return ui::FromTexts(programText); }

std::wstring LogSystem(std::string_view systemText) { return ui::FromSystem(systemText); }

std::wstring LogReason(std::uint32_t code) {
    return ui::FromTexts(code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? texts::NameTaken
                                                                                    : WriteFailureReason(code));
}

std::wstring LogError(std::uint32_t code) { return L"code " + std::to_wstring(code) + L" (" + LogReason(code) + L")"; }

}  // namespace app
