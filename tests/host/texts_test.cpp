// The installer's link descrambler and the code page 1252 bytes of its texts.
#include <gtest/gtest.h>

#include <string>

#include "app/codage.h"
#include "app/texts.h"

namespace {

using app::DecodeLinkText;

// Checks that DecodeLinkText subtracts a repeating key from the text byte by byte, first on
// made-up input and then on the stored links, and that accented letters in the texts take one
// byte. This helper gives the result of 'c' minus the key "bcccccccc": 1 wherever the key
// restarts, 0 elsewhere.
std::string KeyRestartExpected() {
    std::string expected(28, '\0');
    for (std::size_t i : {0u, 9u, 18u, 27u}) expected[i] = '\x01';
    return expected;
}

struct DecodeCase {
    const char* name;
    std::string key;
    std::string text;
    std::string expected;
};

TEST(DecodeLinkText, Cases) {
    // Each output byte is text minus key, modulo 256: 'c' - 'b' gives 1, and 0x01 - 0x62 wraps to
    // 0x9F. Explicit lengths keep zero bytes that would end a plain literal.
    const DecodeCase cases[] = {
        {"empty text, empty key", "", "", ""},
        {"empty text with a key", "abc", "", ""},
        {"empty key returns the text", "", std::string("\x01\xFFz", 3), std::string("\x01\xFFz", 3)},
        {"key longer than the text", "bcdefghij", "ce", std::string("\x01\x02", 2)},
        {"wrap-around below zero", "b", std::string("\x01", 1), std::string("\x9F", 1)},
        {"zero byte kept", "a", "ab", std::string("\0\x01", 2)},
        // With a 9-byte key, bytes 1, 10, 19 and 28 use the first key byte.
        {"key restart", "bcccccccc", std::string(28, 'c'), KeyRestartExpected()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeLinkText(c.key, c.text), c.expected) << c.name;
    }
}

TEST(DecodeLinkText, KeyRestartUsesFirstByteAgain) {
    // Key bytes differ, so a wrong restart position shows in the output.
    const std::string key = "abcdefghi";
    std::string text(28, '\0');
    // Encodes 'A' by adding the key: at i = 9 the index is back at 0, so 65 + 97 is stored.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + key[i % 9]);
    EXPECT_EQ(DecodeLinkText(key, text), std::string(28, 'A'));
}

TEST(StoredLinks, DecodeToTheirLinks) {
    const std::string site = DecodeLinkText(app::texts::LinkKey, app::texts::StoredSiteText);
    const std::string mail = DecodeLinkText(app::texts::LinkKey, app::texts::StoredMailText);
    EXPECT_EQ(site, "http://www.brunelaque.example/fr");
    EXPECT_EQ(mail, "mailto:info@brunelaque.example");
    EXPECT_EQ(std::string(app::texts::LinkKey).find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(Texts, AreCodePage1252Bytes) {
    // The literal is split because an 'e' straight after \xE9 would be read as another hex digit.
    EXPECT_EQ(std::string(app::texts::StatusDone), std::string("Installation termin\xE9"
                                                               "e."));
    // sizeof counts the closing zero, hence the minus one.
    EXPECT_EQ(sizeof(app::texts::StatusDone) - 1, 22u);  // "é" is one byte
    EXPECT_EQ(std::string(app::texts::MailCaption), std::string("Ecrire \xE0 l'auteur"));
    EXPECT_EQ(sizeof(app::texts::MailCaption) - 1, 17u);
}

// The texts joined at compile time from the product's name, the uninstall key or the host
// program's folder: each keeps the bytes written out here.
TEST(Texts, JoinedTextsKeepTheirBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ProductTitle", app::texts::ProductTitle, "Brunelaque"},
        {"AnotherRun", app::texts::AnotherRun,
         "Une installation ou une d\xE9sinstallation de Brunelaque est d\xE9j\xE0 en cours."},
        {"RegistrationFailed", app::texts::RegistrationFailed,
         "Brunelaque n'a pas pu \xEAtre inscrit dans la liste des programmes install\xE9s."},
        {"InstallFolder", app::texts::InstallFolder, "C:\\Program files\\ZUB\\Brunelaque\\"},
        {"ShortcutTarget", app::texts::ShortcutTarget, "C:\\program files\\zub\\zub.exe"},
        {"ShortcutWorkingFolder", app::texts::ShortcutWorkingFolder, "C:\\program files\\zub\\"},
        {"HostProgramFolder", app::texts::HostProgramFolder, "C:\\program files\\zub"},
        {"UninstallKey", app::texts::UninstallKey,
         "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brunelaque"},
        {"UninstallKeyShown", app::texts::UninstallKeyShown,
         "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brunelaque"},
        {"UninstallQuestion", app::texts::UninstallQuestion, "Voulez-vous vraiment d\xE9sinstaller Brunelaque ?"},
        {"Uninstalled", app::texts::Uninstalled, "Brunelaque a \xE9t\xE9 d\xE9sinstall\xE9."},
        {"KnownSwitches", app::texts::KnownSwitches,
         "Options : /S (sans fen\xEAtre ni message), /uninstall (d\xE9sinstaller Brunelaque), /LOG=fichier ou /LOG (un "
         "journal de l'ex\xE9"
         "cution), /DOWNGRADE (avec /S, remplacer une version plus r\xE9"
         "cente)."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

}  // namespace
