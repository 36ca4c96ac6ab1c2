// The application title and the error box text, as the Windows program shows them.
#include <gtest/gtest.h>

#include "platform/app_text.h"
#include "platform/io_error.h"

namespace {

TEST(ApplicationTitle, FromExecutablePath) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"C:\\Program Files\\x\\Brunelaque.exe", "Brunelaque"},
        {"C:\\x\\BRUNELAQUE.EXE", "Brunelaque"},
        {"Z:\\tmp\\setup.v2.exe", "setup"},  // cut at the first dot; the first letter is kept as is
        {"C:NoExt", "Noext"},
        {"\\\\srv\\share\\\xC9T\xC9.exe", "\xC9t\xE9"},  // code page 1252 capitals lowered too
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ApplicationTitle(c.path), c.title) << c.path;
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
