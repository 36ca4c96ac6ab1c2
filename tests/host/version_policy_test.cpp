// The version policy: versions compared number by number, the step an install takes over the
// installed version, and the question that stands before a downgrade.
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "app/install_sequence.h"
#include "app/version_policy.h"

namespace {

using app::VersionStep;

// A version here is runs of digits with single dots between them. An empty run at either end or in
// the middle, a sign, a letter, a space or a trailing newline disqualifies the whole text, while
// leading zeros and a lone number pass.
TEST(VersionPolicy, WhatCountsAsAVersion) {
    for (const char* version : {"3", "3.2.0", "10.0.0.65535", "007.1", "0"}) EXPECT_TRUE(app::IsVersion(version)) << version;
    for (const char* text : {"", ".", "3.", ".3", "3..2", "3.2-beta", " 3.2", "v3", "3,2", "3.2.0\n"})
        EXPECT_FALSE(app::IsVersion(text)) << '"' << text << '"';
}

// Numbers are weighed from left to right, and the first unequal pair decides: for 3.10.0 against
// 3.9.0 the 3s tie and 10 beats 9, so the last numbers no longer matter.
TEST(VersionPolicy, ComparedNumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        std::strong_ordering order;
    } cases[] = {
        {"3.2.0", "3.2.0", std::strong_ordering::equal},
        {"3.10.0", "3.9.0", std::strong_ordering::greater},  // as text, "3.10" sorts first
        {"13.0.0", "3.2.0", std::strong_ordering::greater},
        {"3.2", "3.2.0", std::strong_ordering::equal},       // a missing number is 0
        {"3.2.0.1", "3.2", std::strong_ordering::greater},
        {"3.02", "3.2", std::strong_ordering::equal},        // leading zeros mean nothing
        {"0.0.0", "0", std::strong_ordering::equal},
        {"2.99.99", "3", std::strong_ordering::less},
        // Far past 64 bits: compared by their digits, not converted.
        {"99999999999999999999999.1", "99999999999999999999998.9", std::strong_ordering::greater},
        {"1.00000000000000000000001", "1.1", std::strong_ordering::equal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // The same pair the other way round.
        EXPECT_EQ(app::CompareVersions(c.b, c.a), 0 <=> (c.order <=> 0)) << c.b << " vs " << c.a;
    }
}

// The version being installed is 3.2.0 in every row. Text that is no version counts as nothing
// recorded and gives Upgrade, so "9.9 beta" is no downgrade despite its leading 9.
TEST(VersionPolicy, StepOverTheInstalledVersion) {
    const struct {
        const char* installed;
        VersionStep step;
    } cases[] = {
        {"", VersionStep::Upgrade},         // no entry, or an entry without DisplayVersion
        {"3.1.9", VersionStep::Upgrade},
        {"3.2.0", VersionStep::Repair},
        {"3.2", VersionStep::Repair},
        {"3.10", VersionStep::Downgrade},
        {"4", VersionStep::Downgrade},
        {"9.9 beta", VersionStep::Upgrade},  // not a version this program writes: unrecorded
    };
    for (const auto& c : cases) EXPECT_EQ(app::StepOver(c.installed, "3.2.0"), c.step) << '"' << c.installed << '"';
}

TEST(VersionPolicy, TheDowngradeQuestion) {
    // The installed version comes first, the one to install second. The expected text holds one
    // byte per accented letter, and the literal is split after \xE9 because a hex escape swallows
    // every hex digit that follows, here the c or e of the next letters.
    EXPECT_EQ(app::DowngradeQuestion("13.0.0", "3.2.0"),
              "Une version plus r\xE9"
              "cente de Brunelaque (13.0.0) est install\xE9"
              "e. Installer la version 3.2.0 \xE0 sa place ?");
}

// A view that records the questions asked and gives one answer.
class AnsweringView final : public app::InstallView {
public:
    explicit AnsweringView(bool answer) : answer_(answer) {}
    void ShowProgress(int) override {}
    void ShowStatus(const char*) override {}
    void EnableButtons() override {}
    bool AskRetry(const std::string&) override { return false; }
    void ShowFailure(const std::string&) override {}
    bool AskDowngrade(const std::string& question) override {
        // The question is stored before the answer is given, so a test can check both how often it
        // was asked and its exact wording.
        asked.push_back(question);
        return answer_;
    }
    std::vector<std::string> asked;

private:
    bool answer_;
};

// The first three rows would answer no, yet the install goes on, which shows that the answer has
// no say in an upgrade or repair. The two 3.10 rows differ only in the answer, and it alone
// decides.
TEST(VersionPolicy, OnlyADowngradeIsAsked) {
    const struct {
        const char* installed;
        bool answer;
        bool goesOn;
        bool asked;
    } cases[] = {
        {"", false, true, false},
        {"3.1", false, true, false},
        {"3.2.0", false, true, false},
        {"3.10", false, false, true},
        {"3.10", true, true, true},
    };
    for (const auto& c : cases) {
        // A new view for each row starts with an empty list, so the count below belongs to that
        // row alone.
        AnsweringView view(c.answer);
        EXPECT_EQ(app::MayInstallOver(view, c.installed, "3.2.0"), c.goesOn) << c.installed << " " << c.answer;
        EXPECT_EQ(view.asked.size(), c.asked ? 1u : 0u) << c.installed;
        if (c.asked) {
            EXPECT_EQ(view.asked.front(), app::DowngradeQuestion(c.installed, "3.2.0"));
        }
    }
}

TEST(VersionPolicy, TheSilentViewAnswersAsTheSwitchSays) {
    app::SilentView refusing(false);
    app::SilentView allowing(true);
    EXPECT_FALSE(app::MayInstallOver(refusing, "4.0", "3.2.0"));
    EXPECT_TRUE(app::MayInstallOver(allowing, "4.0", "3.2.0"));
    // Equal versions are a repair, so even the refusing view lets the install proceed.
    EXPECT_TRUE(app::MayInstallOver(refusing, "3.2.0", "3.2.0"));
}

}  // namespace
