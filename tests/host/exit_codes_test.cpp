// The exit code table and docs/behaviour.md's two tables of it: the same rows, in the same order,
// word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/exit_codes.h"

namespace {

struct Row {
    app::Run run;
    int code;
    std::string meaning;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << (row.run == app::Run::Install ? "install " : "removal ") << row.code << " " << row.meaning;
}

// The rows of the "## Exit codes" section's tables: the first is the install's, the one after
// "With `/uninstall`:" the removal's.
std::vector<Row> DocumentedRows(std::istream& document) {
    std::vector<Row> rows;
    bool inSection = false;
    app::Run run = app::Run::Install;
    std::string line;
    while (std::getline(document, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = line == "## Exit codes";
            continue;
        }
        if (!inSection) continue;
        if (line.rfind("With `/uninstall`", 0) == 0) run = app::Run::Removal;
        // A row: "| code | meaning |", its header and rule left out.
        if (line.size() < 4 || line[0] != '|' || line.back() != '|') continue;
        const std::size_t bar = line.find('|', 1);
        const std::string code = line.substr(2, bar - 3);
        if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos) continue;
        rows.push_back({run, std::stoi(code), line.substr(bar + 2, line.size() - bar - 4)});
    }
    return rows;
}

TEST(ExitCodes, TheDocumentRepeatsTheTable) {
    std::ifstream document(DOCS_DIR "/behaviour.md");
    ASSERT_TRUE(document) << DOCS_DIR "/behaviour.md";
    std::vector<Row> table;
    for (const app::ExitCodeMeaning& entry : app::ExitCodeMeanings)
        table.push_back({entry.run, static_cast<int>(entry.code), entry.meaning});
    EXPECT_EQ(DocumentedRows(document), table);
}

TEST(ExitCodes, ReadsBothTablesOfASection) {
    std::istringstream document(
        "## Exit codes\n\n| code | meaning |\n|---|---|\n| 0 | done |\n| 87 | a switch |\n\n"
        "With `/uninstall`:\n\n| code | meaning |\n|---|---|\n| 1 | left some |\n\n## Removal\n\n| 5 | not here |\n");
    const std::vector<Row> expected = {
        {app::Run::Install, 0, "done"}, {app::Run::Install, 87, "a switch"}, {app::Run::Removal, 1, "left some"}};
    EXPECT_EQ(DocumentedRows(document), expected);
}

// Within one run, a code has one meaning.
TEST(ExitCodes, NoCodeTwiceInARun) {
    for (const app::ExitCodeMeaning& a : app::ExitCodeMeanings) {
        int seen = 0;
        for (const app::ExitCodeMeaning& b : app::ExitCodeMeanings) seen += a.run == b.run && a.code == b.code;
        EXPECT_EQ(seen, 1) << static_cast<int>(a.code);
    }
}

}  // namespace
