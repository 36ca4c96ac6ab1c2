/*
 * Turns a Journal into text and back, so that what one run wrote can be read by the next.
 * FormatJournal writes one line per field, a key and its values parted by tabs, and seals the text
 * with a checksum line. ParseJournal checks that seal before it looks at a field, then splits each
 * line, unescapes the values and gives back either a whole Journal or nothing. The two must change
 * together: a key or a number of values that the parser doesn't know makes it refuse the whole
 * journal.
 */
#include "app/journal.h"

#include <charconv>

#include "zip/entry_name.h"
#include "zip/unzip/crc32.h"

namespace app {
namespace {

// The first line; the last is "end" and the CRC-32 of everything before it, so that a damaged or
// cut journal is known as such.
constexpr std::string_view Magic = "Brunelaque journal 1";

// Indexed by the value of JournalStage, both when writing and when reading, so the order must stay
// that of the enum.
constexpr std::string_view StageNames[] = {"staging", "committing", "committed"};

// Names may hold any byte but NUL: the field separators and the escape itself are escaped.
std::string Escaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The reverse of Escaped. Read from left to right, a\\tb gives the path a\tb with no tab in it,
// since the first backslash uses up the second. A lone backslash at the end, or one before another
// letter, refuses the value.
std::optional<std::string> Unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

std::uint32_t Crc(std::string_view text) {
    return zip::crc32::Update(0xFFFFFFFF, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) ^
           0xFFFFFFFF;
}

// A path below the install folder: not empty, not rooted, no drive, no '..', no device.
bool Confined(const std::string& path) { return !path.empty() && !zip::IsUnsafeEntryName(path); }

// Splits at each tab and keeps empty fields, so a file line whose aside is empty still has its
// three values. The result has at least one element, even for an empty line; the views point into
// the caller's text.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find('\t', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

// The whole text must be the number: "12x" stops at the x and is refused, as are an empty text and
// a value too large for Number.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string FormatJournal(const Journal& journal) {
    std::string text(Magic);
    text += "\nstage\t" + std::string(StageNames[static_cast<int>(journal.stage)]);
    text += "\nmade-parent\t" + std::string(journal.madeParentFolder ? "1" : "0");
    text += "\nmade-install-folder\t" + std::string(journal.madeInstallFolder ? "1" : "0");
    text += "\nversion\t" + Escaped(journal.version);
    text += "\npublisher\t" + Escaped(journal.publisher);
    text += "\npayload-bytes\t" + std::to_string(journal.payloadBytes);
    // The lists keep their order through writing and reading, so parents still come before their
    // folders.
    for (const std::string& folder : journal.madeFolders) text += "\nmade-folder\t" + Escaped(folder);
    for (const std::string& folder : journal.folders) text += "\nfolder\t" + Escaped(folder);
    for (const JournalFile& file : journal.files)
        text += "\nfile\t" + Escaped(file.staged) + "\t" + Escaped(file.final) + "\t" + Escaped(file.aside);
    // This newline belongs to the text under the checksum; the parser's body ends with it too.
    text += "\n";
    // Eight hexadecimal digits at most; to_chars adds no NUL, so the length comes from
    // written.ptr.
    char crc[9];
    const auto written = std::to_chars(crc, crc + sizeof crc, Crc(text), 16);
    return text + "end\t" + std::string(crc, written.ptr) + "\n";
}

std::optional<Journal> ParseJournal(std::string_view text) {
    // The end line, and the CRC of everything before it.
    if (text.size() < 2 || text.back() != '\n') return std::nullopt;
    // The search starts before the final newline, and so finds the one that ends the body.
    const std::size_t endLine = text.rfind('\n', text.size() - 2);
    if (endLine == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(0, endLine + 1);
    const std::vector<std::string_view> end = Fields(text.substr(endLine + 1, text.size() - endLine - 2));
    std::uint32_t crc = 0;
    if (end.size() != 2 || end[0] != "end" || !ParseNumber(end[1], crc, 16) || crc != Crc(body)) return std::nullopt;

    Journal journal;
    bool first = true;
    bool staged = false;
    for (std::size_t start = 0; start < body.size();) {
        // Found each time, as body ends with a newline.
        const std::size_t stop = body.find('\n', start);
        const std::string_view line = body.substr(start, stop - start);
        start = stop + 1;
        if (first) {
            if (line != Magic) return std::nullopt;
            first = false;
            continue;
        }
        // Split before unescaping: a tab inside a name is still the two characters \t here and
        // parts nothing.
        const std::vector<std::string_view> fields = Fields(line);
        std::vector<std::string> values;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::optional<std::string> value = Unescaped(fields[i]);
            if (!value) return std::nullopt;
            values.push_back(std::move(*value));
        }
        const std::string_view key = fields[0];
        // A line without a tab, an empty one included, has a key but no value.
        if (values.empty()) return std::nullopt;
        if (key == "stage" && values.size() == 1) {
            bool known = false;
            for (int i = 0; i < 3; ++i) {
                if (values[0] == StageNames[i]) {
                    journal.stage = static_cast<JournalStage>(i);
                    known = true;
                }
            }
            if (!known) return std::nullopt;
            staged = true;
        } else if ((key == "made-parent" || key == "made-install-folder") && values.size() == 1 &&
                   (values[0] == "0" || values[0] == "1")) {
            (key == "made-parent" ? journal.madeParentFolder : journal.madeInstallFolder) = values[0] == "1";
        } else if (key == "version" && values.size() == 1) {
            journal.version = values[0];
        } else if (key == "publisher" && values.size() == 1) {
            journal.publisher = values[0];
        } else if (key == "payload-bytes" && values.size() == 1) {
            if (!ParseNumber(std::string_view(values[0]), journal.payloadBytes)) return std::nullopt;
        } else if ((key == "made-folder" || key == "folder") && values.size() == 1 && Confined(values[0])) {
            (key == "folder" ? journal.folders : journal.madeFolders).push_back(values[0]);
        } else if (key == "file" && values.size() == 3 && Confined(values[0]) && Confined(values[1]) &&
                   (values[2].empty() || Confined(values[2]))) {
            // The paths were checked in their unescaped form, the one that is used. Only aside may
            // be empty, when nothing stood at the final name.
            journal.files.push_back({values[0], values[1], values[2]});
        } else {
            return std::nullopt;
        }
    }
    // The stage decides between undoing and finishing, so it has no silent default; other keys
    // left out keep the defaults of Journal.
    if (!staged) return std::nullopt;
    return journal;
}

}  // namespace app
