/*
 * Turns a Journal into text and back, so that a later run can read what an earlier one recorded.
 * FormatJournal writes one escaped line per field and closes with a checksum line; ParseJournal
 * checks that line first, then splits, unescapes and validates each field. It answers with a whole
 * Journal or nullopt, never with the part read before an error. Both directions share the same
 * name tables and no state is kept between calls.
 */
#include "app/journal.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iterator>

#include "zip/entry_name.h"
#include "zip/unzip/crc32.h"

namespace app {
namespace {

// The first line; the last is "end" and the CRC-32 of everything before it, so that a damaged or
// cut journal is known as such.
constexpr std::string_view Magic = "Brunelaque journal 1";

// Indexed by the value of JournalStage when writing, and the position found is cast back when
// reading: the order here must stay that of the enum.
constexpr std::string_view StageNames[] = {"staging", "committing", "committed"};

// Each line of the journal is one field: its name, then its values, separated by tabs. This
// table is the one place that spells the names, for the writer and the parser alike.
enum class Field { Stage, MadeParent, MadeInstallFolder, Version, Publisher, PayloadBytes, MadeFolder, Folder, File };
struct FieldSpelling {
    Field field;
    std::string_view name;
    // How many values must follow the name; the parser refuses a line with more or fewer. Each row
    // has at least one, which ParseJournal relies on when it takes values[0].
    std::size_t values;
};
constexpr FieldSpelling FieldSpellings[] = {
    {Field::Stage, "stage", 1},           {Field::MadeParent, "made-parent", 1},
    {Field::MadeInstallFolder, "made-install-folder", 1},
    {Field::Version, "version", 1},       {Field::Publisher, "publisher", 1},
    {Field::PayloadBytes, "payload-bytes", 1},
    {Field::MadeFolder, "made-folder", 1}, {Field::Folder, "folder", 1},
    {Field::File, "file", 3},
};
// The last line, after every field: "end" and the CRC-32.
constexpr std::string_view EndName = "end";

constexpr const FieldSpelling& SpellingOf(Field field) {
    for (const FieldSpelling& spelling : FieldSpellings) {
        if (spelling.field == field) return spelling;
    }
    // Reached only by a Field without a row, whose line would then be written under the name
    // "stage": a new Field needs its row.
    return FieldSpellings[0];  // every field is in the table
}

const FieldSpelling* FieldNamed(std::string_view name) {
    for (const FieldSpelling& spelling : FieldSpellings) {
        if (spelling.name == name) return &spelling;
    }
    return nullptr;
}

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

// The reverse of Escaped. A doubled backslash is consumed as a pair, so bin\tool, stored as
// bin\\tool, comes back with its 't' and not with a tab. A backslash at the end or before an
// unknown letter gives nullopt.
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

// Splits on raw tabs, before unescaping, so a tab inside a value, stored as \t, does not split it.
// Empty fields are kept: "file", "a", "b" and an empty aside name give four fields. An empty line
// gives one empty field, so fields[0] exists for every line.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find('\t', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
    // from_chars stops at the first character that is no digit: "12x" leaves `end` before the x
    // and is refused, as is a number too large for its type.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One field's line, its values escaped.
void AddLine(std::string& text, Field field, std::initializer_list<std::string_view> values) {
    text += "\n";
    text += SpellingOf(field).name;
    for (const std::string_view value : values) {
        text += '\t';
        text += Escaped(value);
    }
}

}  // namespace

std::string FormatJournal(const Journal& journal) {
    std::string text(Magic);
    AddLine(text, Field::Stage, {StageNames[static_cast<int>(journal.stage)]});
    AddLine(text, Field::MadeParent, {journal.madeParentFolder ? "1" : "0"});
    AddLine(text, Field::MadeInstallFolder, {journal.madeInstallFolder ? "1" : "0"});
    AddLine(text, Field::Version, {journal.version});
    AddLine(text, Field::Publisher, {journal.publisher});
    AddLine(text, Field::PayloadBytes, {std::to_string(journal.payloadBytes)});
    // One line per entry, in the vector's order, which the parser restores by appending.
    // RemoveMadeFolders walks madeFolders backwards and needs parents to stand before their
    // children.
    for (const std::string& folder : journal.madeFolders) AddLine(text, Field::MadeFolder, {folder});
    for (const std::string& folder : journal.folders) AddLine(text, Field::Folder, {folder});
    for (const JournalFile& file : journal.files) AddLine(text, Field::File, {file.staged, file.final, file.aside});
    // AddLine starts a line but does not end it. This closes the last field and must come before
    // the CRC is taken, since the parser's body includes that line break.
    text += "\n";
    // 32 bits take at most eight hexadecimal digits, so the conversion fits. It adds no leading
    // zeros and no NUL: 0x2A is written "2a", its length taken from written.ptr.
    char crc[9];
    const auto written = std::to_chars(crc, crc + sizeof crc, Crc(text), 16);
    return text + std::string(EndName) + "\t" + std::string(crc, written.ptr) + "\n";
}

std::optional<Journal> ParseJournal(std::string_view text) {
    // The end line, and the CRC of everything before it.
    if (text.size() < 2 || text.back() != '\n') return std::nullopt;
    // Starts before the final line break to find the one that ends the body. In "M\nend\tab\n",
    // nine characters, it is at 1: the body is "M\n" and the end line the six characters
    // "end\tab".
    const std::size_t endLine = text.rfind('\n', text.size() - 2);
    if (endLine == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(0, endLine + 1);
    const std::vector<std::string_view> end = Fields(text.substr(endLine + 1, text.size() - endLine - 2));
    std::uint32_t crc = 0;
    if (end.size() != 2 || end[0] != EndName || !ParseNumber(end[1], crc, 16) || crc != Crc(body)) return std::nullopt;

    // Fields may come in any order. One that is absent leaves the Journal's initial value, and a
    // single-valued one that is repeated keeps the last value.
    Journal journal;
    bool first = true;
    bool staged = false;
    for (std::size_t start = 0; start < body.size();) {
        // Always found, as the body ends with a line break.
        const std::size_t stop = body.find('\n', start);
        const std::string_view line = body.substr(start, stop - start);
        start = stop + 1;
        if (first) {
            if (line != Magic) return std::nullopt;
            first = false;
            continue;
        }
        const std::vector<std::string_view> fields = Fields(line);
        std::vector<std::string> values;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::optional<std::string> value = Unescaped(fields[i]);
            if (!value) return std::nullopt;
            values.push_back(std::move(*value));
        }
        const FieldSpelling* spelling = FieldNamed(fields[0]);
        if (spelling == nullptr || values.size() != spelling->values) return std::nullopt;
        const std::string& value = values[0];
        switch (spelling->field) {
        case Field::Stage: {
            const auto known = std::ranges::find(StageNames, std::string_view(value));
            if (known == std::end(StageNames)) return std::nullopt;
            journal.stage = static_cast<JournalStage>(known - std::begin(StageNames));
            staged = true;
            break;
        }
        case Field::MadeParent:
        case Field::MadeInstallFolder:
            if (value != "0" && value != "1") return std::nullopt;
            (spelling->field == Field::MadeParent ? journal.madeParentFolder : journal.madeInstallFolder) =
                value == "1";
            break;
        case Field::Version: journal.version = value; break;
        case Field::Publisher: journal.publisher = value; break;
        case Field::PayloadBytes:
            if (!ParseNumber(std::string_view(value), journal.payloadBytes)) return std::nullopt;
            break;
        case Field::MadeFolder:
        case Field::Folder:
            // One path that is not confined refuses the whole journal: recovery deletes and
            // renames at the paths it is given.
            if (!Confined(value)) return std::nullopt;
            (spelling->field == Field::Folder ? journal.folders : journal.madeFolders).push_back(value);
            break;
        case Field::File:
            // Only the aside name may be empty: a file that replaces nothing has none.
            if (!Confined(values[0]) || !Confined(values[1]) || (!values[2].empty() && !Confined(values[2])))
                return std::nullopt;
            journal.files.push_back({values[0], values[1], values[2]});
            break;
        }
    }
    // Recovery chooses between undoing and finishing by the stage, so a journal that does not
    // state it is refused rather than given a default.
    if (!staged) return std::nullopt;
    return journal;
}

}  // namespace app
