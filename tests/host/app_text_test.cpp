// The executable's name in the title and the error box text, as the Windows program shows them.
#include <gtest/gtest.h>

#include "platform/app_text.h"
#include "platform/io_error.h"

namespace {

TEST(ExecutableName, FromExecutablePath) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Program Files\\x\\Brunelaque.exe", L"Brunelaque"},
        {L"C:\\x\\BRUNELAQUE.EXE", L"BRUNELAQUE"},  // the case is the title's to change
        {L"Z:\\tmp\\setup.v2.exe", L"setup"},      // cut at the first dot
        {L"C:NoExt", L"NoExt"},
        {L"\\\\srv\\share\\\u0423\u0421\u0422.exe", L"\u0423\u0421\u0422"},  // any script
        {L"a/b/c.exe", L"c"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ExecutableName(c.path), c.name);
}

TEST(ErrorBoxText, AppendsPeriodAfterLettersAndDigits) {
    EXPECT_EQ(platform::ErrorBoxText("Acc\xE8s au fichier refus\xE9"), "Acc\xE8s au fichier refus\xE9.");
    EXPECT_EQ(platform::ErrorBoxText("Erreur E/S 32"), "Erreur E/S 32.");
    EXPECT_EQ(platform::ErrorBoxText("D\xE9j\xE0 fait."), "D\xE9j\xE0 fait.");
    EXPECT_EQ(platform::ErrorBoxText("Quoi ?"), "Quoi ?.");     // '?' sorts after '.'
    EXPECT_EQ(platform::ErrorBoxText("Erreur !"), "Erreur !");  // '!' sorts before '.'
    EXPECT_EQ(platform::ErrorBoxText("(vide)"), "(vide)");      // ')' sorts before '.'
    EXPECT_EQ(platform::ErrorBoxText(""), "");
}

TEST(IoError, FrenchTexts) {
    EXPECT_STREQ(platform::IoError(5).what(), "Acc\xE8s au fichier refus\xE9");
    EXPECT_STREQ(platform::IoError(101).what(), "Disque plein");
    EXPECT_STREQ(platform::IoError(32).what(), "Erreur E/S 32");
    EXPECT_EQ(platform::IoError(32).code(), 32u);
}

}  // namespace
