// The directory reader: every listed field of the container fixtures against their manifest,
// then crafted archives for the end-record search, refill mode and the guarded corners.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <map>
#include <sstream>

#include "tests/support/zip_test_support.h"
#include "zip/ZipRead.h"

namespace {

using namespace ziptest;
using zip::ZipDirCursor;

// The manifest's escaped name: printable ASCII, "\\" for a backslash, \xNN for other bytes.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "\\\\") == 0) {
            out += '\\';
            i += 2;
        } else if (text.compare(i, 2, "\\x") == 0) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The Name the reader must deliver: cut at the first NUL and at 259 characters, '/' as '\'.
std::string DeliveredName(std::string stored) {
    stored = stored.substr(0, stored.find('\0')).substr(0, 259);
    for (char& c : stored) {
        if (c == '/') c = '\\';
    }
    return stored;
}

using Row = std::map<std::string, std::string>;

std::vector<std::pair<std::string, std::vector<Row>>> ReadManifest(const std::string& path) {
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> columns;
    for (std::istringstream header(line); std::getline(header, line, '\t');) columns.push_back(line);
    std::vector<std::pair<std::string, std::vector<Row>>> archives;
    while (std::getline(in, line)) {
        Row row;
        std::istringstream fields(line);
        std::string field;
        for (const auto& column : columns) {
            std::getline(fields, field, '\t');
            row[column] = field;
        }
        if (archives.empty() || archives.back().first != row["archive"]) archives.push_back({row["archive"], {}});
        archives.back().second.push_back(row);
    }
    return archives;
}

class ZipReadTest : public ScratchTest {};

// Every archive of the container set: the entries come in directory order with every field as
// the manifest lists it; an archive listed as none-listed yields nothing.
TEST_F(ZipReadTest, ContainerFixturesMatchTheirManifest) {
    const auto archives = ReadManifest(Fixture("container", "MANIFEST.tsv"));
    ASSERT_GT(archives.size(), 40u);
    for (const auto& [archive, rows] : archives) {
        SCOPED_TRACE(archive);
        // A copy in a folder without dots: the reader calls a path without any '.' no archive.
        std::filesystem::copy_file(Fixture("container", archive), root_ / archive);
        const std::string path = EnginePath(root_ / archive);
        ZipDirCursor cursor{};
        if (rows.front().at("expected") == "none-listed") {
            EXPECT_TRUE(!zip::IsZipArchive(path.c_str()) ||
                        zip::OpenZipDirectory(path.c_str(), cursor) != zip::DirEntryParsed);
            EXPECT_EQ(cursor.Buffer, nullptr);
            continue;
        }
        ASSERT_TRUE(zip::IsZipArchive(path.c_str()));
        zip::DirResult result = zip::OpenZipDirectory(path.c_str(), cursor);
        for (const Row& row : rows) {
            ASSERT_EQ(result, zip::DirEntryParsed) << row.at("entry");
            EXPECT_EQ(cursor.Name, DeliveredName(Unescape(row.at("entry"))));
            EXPECT_EQ(cursor.Method, std::stoul(row.at("method")));
            EXPECT_EQ(cursor.Flags, std::stoul(row.at("flags"), nullptr, 16));
            EXPECT_EQ(cursor.PackedSize, std::stoul(row.at("compressed_size")));
            EXPECT_EQ(cursor.Size, std::stoul(row.at("uncompressed_size")));
            EXPECT_EQ(cursor.Crc, std::stoul(row.at("crc32"), nullptr, 16));
            EXPECT_EQ(cursor.DateTime, std::stoul(row.at("dos_datetime"), nullptr, 16));
            EXPECT_EQ(cursor.Attributes, std::stoul(row.at("attributes"), nullptr, 16));
            EXPECT_EQ(cursor.HeaderOffset, std::stoul(row.at("header_offset")));
            result = zip::NextZipEntry(cursor);
        }
        EXPECT_EQ(result, zip::DirNoMoreEntries) << "more entries than the manifest lists";
        EXPECT_EQ(cursor.Buffer, nullptr) << "the walk's end closes the cursor";
        EXPECT_EQ(zip::NextZipEntry(cursor), zip::DirNoRoomForEntries);
    }
}

int OpenDescriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
    return count;
}

std::vector<Entry> ManyEntries(int count, std::size_t nameLength) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        std::string name = "entry" + std::to_string(i) + "-";
        name += std::string(nameLength - name.size(), 'n');
        entries.push_back({.name = name, .data = "content " + std::to_string(i)});
    }
    return entries;
}

std::vector<std::string> ListNames(const std::string& path, zip::DirResult& lastResult) {
    std::vector<std::string> names;
    ZipDirCursor cursor{};
    for (lastResult = zip::OpenZipDirectory(path.c_str(), cursor); lastResult == zip::DirEntryParsed;
         lastResult = zip::NextZipEntry(cursor)) {
        names.push_back(cursor.Name);
    }
    return names;
}

TEST_F(ZipReadTest, OpenResultsForDamagedFiles) {
    struct Case {
        const char* situation;
        std::string bytes;
        zip::DirResult expected;
    };
    const std::string oneEntry = BuildZip({{.name = "a.txt", .data = "abc"}});
    std::string startBehindEnd = oneEntry;  // directory start 1 byte behind the end record
    const std::size_t end = startBehindEnd.size() - 22;
    for (int i = 0; i < 4; ++i) startBehindEnd[end + 16 + i] = static_cast<char>(((end + 1) >> (8 * i)) & 0xFF);
    std::string startFarBehind = oneEntry;  // start past the end of the file
    startFarBehind[end + 19] = '\x7F';
    const Case cases[] = {
        {"an empty file", "", zip::DirUnusable},
        {"a file shorter than an end record", "PK\x05\x06 short", zip::DirUnusable},
        {"no end record", std::string(5000, 'x'), zip::DirUnusable},
        {"nothing but an end record", BuildZip({}), zip::DirNoRoomForEntries},
        {"an end record with a comment and no entries", BuildZip({}, "a comment"), zip::DirNoRoomForEntries},
        {"a directory start behind the end record", startBehindEnd, zip::DirUnusable},
        {"a directory start past the end of the file", startFarBehind, zip::DirUnusable},
        {"one entry", oneEntry, zip::DirEntryParsed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const std::string path = Archive(c.bytes);
        ZipDirCursor cursor{};
        EXPECT_EQ(zip::OpenZipDirectory(path.c_str(), cursor), c.expected);
        EXPECT_EQ(cursor.Buffer == nullptr, c.expected != zip::DirEntryParsed);
    }
    ZipDirCursor cursor{};
    EXPECT_EQ(zip::OpenZipDirectory(EnginePath(root_ / "missing.zip").c_str(), cursor), zip::DirOpenFailed);
    EXPECT_EQ(cursor.ReadError, platform::ErrorFileNotFound);
}

// The end record is searched in blocks of 4096 bytes from the end, overlapping by 22 bytes; the
// record nearest the end of the file wins, one whose 22 bytes would run past the end is not seen.
TEST_F(ZipReadTest, EndRecordSearchAcrossBlocks) {
    const std::vector<Entry> two = {{.name = "a.txt", .data = "first"}, {.name = "b.txt", .data = "second"}};
    const std::size_t bare = BuildZip(two).size();
    for (std::size_t distance : {22u, 4095u, 4096u, 4097u, 4098u, 4099u, 4118u, 4119u, 8170u, 8171u, 30000u}) {
        SCOPED_TRACE("end record starts " + std::to_string(distance) + " bytes before the end of the file");
        const std::string bytes = BuildZip(two, std::string(distance - 22, 'c'));
        ASSERT_EQ(bytes.size() - bare, distance - 22);
        zip::DirResult last{};
        EXPECT_EQ(ListNames(Archive(bytes), last), (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(last, zip::DirNoMoreEntries);
    }

    // A decoy end record in the comment, nearest the end: taken without further checks, so its
    // directory start (the first local header) yields no entry.
    std::string decoy = "PK\x05\x06";
    decoy += std::string(12, '\0') + std::string(4, '\0') + std::string(2, '\0');
    zip::DirResult last{};
    EXPECT_TRUE(ListNames(Archive(BuildZip(two, decoy)), last).empty());
    EXPECT_EQ(last, zip::DirNoMoreEntries);
    // A signature too close to the end to hold a record is skipped; the real one is used.
    EXPECT_EQ(ListNames(Archive(BuildZip(two, "xxPK\x05\x06" + std::string(12, 'z'))), last).size(), 2u);
}

// Spans of 64000 bytes and more stream through the buffer; every entry comes in order, and the
// archive is open exactly while the cursor is.
TEST_F(ZipReadTest, RefillModeDeliversEveryEntryAndClosesTheArchive) {
    // 46 + 250 = 296 bytes per central header: refills happen both with the fixed part cut and
    // with only the name cut at the buffer's end.
    const auto entries = ManyEntries(700, 250);
    const std::string path = Archive(BuildZip(entries));
    const int before = OpenDescriptors();
    ZipDirCursor cursor{};
    ASSERT_EQ(zip::OpenZipDirectory(path.c_str(), cursor), zip::DirEntryParsed);
    EXPECT_EQ(cursor.BufferLength, zip::RefillBufferLength);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    std::size_t index = 0;
    zip::DirResult result = zip::DirEntryParsed;
    for (; result == zip::DirEntryParsed; result = zip::NextZipEntry(cursor), ++index) {
        ASSERT_LT(index, entries.size());
        ASSERT_EQ(cursor.Name, entries[index].name);
    }
    EXPECT_EQ(result, zip::DirNoMoreEntries);
    EXPECT_EQ(index, entries.size());
    EXPECT_EQ(OpenDescriptors(), before);

    // Closing in the middle of the walk closes the archive.
    ZipDirCursor halfway{};
    ASSERT_EQ(zip::OpenZipDirectory(path.c_str(), halfway), zip::DirEntryParsed);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(zip::NextZipEntry(halfway), zip::DirEntryParsed);
    zip::CloseZipDirectory(halfway);
    EXPECT_EQ(OpenDescriptors(), before);
    zip::CloseZipDirectory(halfway);  // a closed cursor: nothing happens
    {
        ZipDirCursor leftOpen{};
        ASSERT_EQ(zip::OpenZipDirectory(path.c_str(), leftOpen), zip::DirEntryParsed);
    }
    EXPECT_EQ(OpenDescriptors(), before) << "a cursor going out of scope closes the archive";
}

// The span of exactly 63999 bytes is read in one piece, 64000 switches to refill mode.
TEST_F(ZipReadTest, RefillModeStartsAtSpan64000) {
    for (const char* archive : {"cd_span_63999.zip", "cd_span_64000.zip"}) {
        std::filesystem::copy_file(Fixture("container", archive), root_ / archive);
        ZipDirCursor cursor{};
        ASSERT_EQ(zip::OpenZipDirectory(EnginePath(root_ / archive).c_str(), cursor), zip::DirEntryParsed);
        EXPECT_EQ(cursor.BufferLength, std::strcmp(archive, "cd_span_64000.zip") == 0 ? 64000 : 63999);
    }
}

// A refill read that meets the end of the file fills the buffer only in part: a header whose
// record would reach into the unfilled rest ends the walk instead of being parsed from bytes
// left over from earlier in the directory.
TEST_F(ZipReadTest, RefillNeverParsesBytesItDidNotRead) {
    auto entries = ManyEntries(400, 250);
    entries.back().comment = std::string(40000, 'k');
    // The end record's directory size and count do not matter; the last header claims a
    // comment that runs past the end of the file.
    std::string bytes = BuildZip(entries);
    const std::size_t lastComment = bytes.rfind(std::string(40000, 'k'));
    bytes.erase(lastComment, 40000 - 10);
    zip::DirResult last{};
    const auto names = ListNames(Archive(bytes), last);
    EXPECT_EQ(last, zip::DirNoMoreEntries);
    ASSERT_EQ(names.size(), entries.size() - 1);
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], entries[i].name);
}

TEST_F(ZipReadTest, NamesAndAttributes) {
    std::vector<Entry> entries = {
        {.name = std::string(300, 'L'), .data = "x"},
        {.name = "a/b/c.txt", .data = "x"},
        {.name = std::string("nul\0rest", 8), .data = "x"},
        {.name = "fat.txt", .data = "x", .host = 0, .externalAttributes = 0x81A40021},
        {.name = "unix.txt", .data = "x", .host = 3, .externalAttributes = 0x81A40021},
        {.name = "commented.txt", .data = "x", .centralExtra = "ex", .comment = "a file comment"},
        {.name = "after.txt", .data = "x"},
    };
    ZipDirCursor cursor{};
    ASSERT_EQ(zip::OpenZipDirectory(Archive(BuildZip(entries)).c_str(), cursor), zip::DirEntryParsed);
    EXPECT_EQ(cursor.Name, std::string(259, 'L'));
    ASSERT_EQ(zip::NextZipEntry(cursor), zip::DirEntryParsed);
    EXPECT_STREQ(cursor.Name, "a\\b\\c.txt");
    ASSERT_EQ(zip::NextZipEntry(cursor), zip::DirEntryParsed);
    EXPECT_STREQ(cursor.Name, "nul");
    ASSERT_EQ(zip::NextZipEntry(cursor), zip::DirEntryParsed);
    EXPECT_EQ(cursor.Attributes, 0x21);
    ASSERT_EQ(zip::NextZipEntry(cursor), zip::DirEntryParsed);
    EXPECT_EQ(cursor.Attributes, 0);
    ASSERT_EQ(zip::NextZipEntry(cursor), zip::DirEntryParsed);
    ASSERT_EQ(zip::NextZipEntry(cursor), zip::DirEntryParsed);
    EXPECT_STREQ(cursor.Name, "after.txt");
    EXPECT_EQ(zip::NextZipEntry(cursor), zip::DirNoMoreEntries);
}

TEST_F(ZipReadTest, IsZipArchive) {
    const std::string zipBytes = BuildZip({{.name = "a.txt", .data = "abc"}});
    // An MS-DOS image of 1000 bytes: 2 pages, 488 bytes on the last one.
    std::string stub = "MZ";
    PutLittle(stub, 488, 2);
    PutLittle(stub, 2, 2);
    stub.resize(1000, '\0');
    std::string pageStub = "MZ";  // 0 bytes on the last page: full pages, 1024 bytes
    PutLittle(pageStub, 0, 2);
    PutLittle(pageStub, 2, 2);
    pageStub.resize(1024, '\0');
    struct Case {
        const char* situation;
        std::string name;
        std::string bytes;
        bool expected;
    };
    const Case cases[] = {
        {"a ZIP archive", "a.zip", zipBytes, true},
        {"a ZIP archive whose path has no dot", "nodot", zipBytes, false},
        {"an empty file", "empty.zip", "", false},
        {"a local header in a file of fewer than 10 bytes", "short.zip", "PK\x03\x04xx", false},
        {"junk in front of the archive", "junk.zip", "junk" + zipBytes, false},
        {"an MS-DOS image followed by the archive", "sfx.exe", stub + zipBytes, true},
        {"one byte of slack behind the image", "slack1.exe", stub + "s" + zipBytes, true},
        {"two bytes of slack", "slack2.exe", stub + "ss" + zipBytes, false},
        {"an image of whole pages", "pages.exe", pageStub + zipBytes, true},
        {"an MS-DOS image followed by nothing", "plain.exe", stub, false},
        {"an image size of 0", "zero.exe", std::string("MZ\0\0\0\0xxxx", 10) + zipBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(zip::IsZipArchive(Archive(c.bytes, c.name).c_str()), c.expected);
    }
    EXPECT_FALSE(zip::IsZipArchive(EnginePath(root_ / "missing.zip").c_str()));
    // A real archive whose path does not fit the 259-character working copy.
    const auto deep = root_ / std::string(200, 'd');
    std::filesystem::create_directory(deep);
    WriteFile(deep / (std::string(60, 'p') + ".zip"), zipBytes);
    const std::string longPath = EnginePath(deep / (std::string(60, 'p') + ".zip"));
    ASSERT_GT(longPath.size(), 259u);
    EXPECT_FALSE(zip::IsZipArchive(longPath.c_str()));

    // A folder is no archive, and it becomes the current folder.
    std::filesystem::create_directory(root_ / "folder.zip");
    EXPECT_FALSE(zip::IsZipArchive((EnginePath(root_ / "folder.zip") + "\\").c_str()));
    EXPECT_EQ(std::filesystem::current_path(), root_ / "folder.zip");
}

}  // namespace
