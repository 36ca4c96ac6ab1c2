// What the installer's window says about an install, from the outcome of its entries and links:
// the status line, the error box's text (code page 1252 bytes) and the exit code.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/install_outcome.h"
#include "app/windows_reasons.h"
#include "app/texts.h"

namespace {

using app::ExitCode;
using app::InstallOutcome;
using zip::EntryOutcome;

// Puts made-up installs into app::InstallOutcome and checks what is drawn from it: the exit code,
// the error text and the status line. A row's function stores what happened, through Record,
// RecordCommitFailure or plain flags, and the loop behind the table then queries that one object,
// so no row depends on another. The expected texts also fix how the parts are joined: failed files
// before links, and a closing line when the install left nothing changed. Two smaller tests cover
// the file-in-use question and the reasons the removal gives.
constexpr char Folder[] = "C:\\Program files\\ZUB\\Brunelaque\\";

struct OutcomeCase {
    const char* name;
    // Fills a freshly made outcome. A field the function leaves alone keeps its default, so a row
    // names just the facts it is about.
    std::function<void(InstallOutcome&)> happen;
    ExitCode code;
    // Compared byte for byte, so accents are written as hex escapes. A literal is split after an
    // escape when the next letter is a hex digit: in "\xE9" "es" the e would otherwise be read as
    // part of the escape.
    std::string text;
};

// Records a file under Folder, because the error text quotes the full path as it was recorded. The
// error is the Windows code behind a failed write and stays 0 for results that have none, such as
// a bad CRC.
void Extracted(InstallOutcome& outcome, const char* name, zip::ExtractResult result, std::uint32_t error = 0) {
    outcome.Record(std::string(Folder) + name, EntryOutcome::Extracted, result, error);
}

TEST(InstallOutcome, StatusTextAndExitCode) {
    const OutcomeCase cases[] = {
        {"every entry and link made",
         [](InstallOutcome& o) {
             // Matches the two records below. A declared count above the number recorded would
             // itself be reported as missing files.
             o.declaredEntries = 2;
             o.Record(std::string(Folder) + "docs\\", EntryOutcome::Folder, zip::ExtractOk, 0);
             Extracted(o, "docs\\a.txt", zip::ExtractOk);
         },
         ExitCode::Installed, ""},
        {"a bad CRC",
         [](InstallOutcome& o) {
             o.declaredEntries = 2;
             Extracted(o, "a.txt", zip::ExtractOk);
             // No Windows code goes with this failure: the reason in the text has to come from the
             // extract result.
             Extracted(o, "b.dll", zip::ExtractCrcMismatch);
         },
         ExitCode::Incomplete,
         "1 fichier n'a pas pu \xEAtre install\xE9.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\b.dll "
         "(donn\xE9"
         "es endommag\xE9"
         "es)."},
        {"access denied first, then a file in use, and the Desktop link",
         [](InstallOutcome& o) {
             o.declaredEntries = 2;
             // Both failures are counted, but the text names the first one recorded and its
             // reason: code 5 gives the refused access, and the 32 of b.txt does not appear.
             Extracted(o, "a.txt", zip::ExtractWriteFailed, 5);
             Extracted(o, "b.txt", zip::ExtractWriteFailed, 32);
             // A failed link adds its own sentence and is not counted among the files, so the
             // count stays at 2.
             o.desktopLinkFailed = true;
         },
         ExitCode::Incomplete,
         "2 fichiers n'ont pas pu \xEAtre install\xE9s.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(acc\xE8s refus\xE9).\nLe raccourci du Bureau n'a pas pu \xEAtre cr\xE9\xE9."},
        {"the registration alone",
         [](InstallOutcome& o) {
             o.declaredEntries = 1;
             Extracted(o, "a.txt", zip::ExtractOk);
             // No file failed, so the text has no count and no first file, yet the missing
             // registration is enough to make the install incomplete.
             o.registrationFailed = true;
         },
         ExitCode::Incomplete, "Brunelaque n'a pas pu \xEAtre inscrit dans la liste des programmes install\xE9s."},
        {"disk full, from a short write",
         [](InstallOutcome& o) { Extracted(o, "a.txt", zip::ExtractWriteFailed, 112); }, ExitCode::Incomplete,
         "1 fichier n'a pas pu \xEAtre install\xE9.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(disque plein)."},
        {"file in use", [](InstallOutcome& o) { Extracted(o, "a.txt", zip::ExtractWriteFailed, 32); },
         ExitCode::Incomplete,
         "1 fichier n'a pas pu \xEAtre install\xE9.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(fichier utilis\xE9 par un autre programme)."},
        {"another write error keeps its code",
         [](InstallOutcome& o) { Extracted(o, "a.txt", zip::ExtractWriteFailed, 1392); }, ExitCode::Incomplete,
         "1 fichier n'a pas pu \xEAtre install\xE9.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(erreur d'\xE9"
         "criture 1392)."},
        {"a folder not made and an unsafe name",
         [](InstallOutcome& o) {
             // A folder that could not be made counts like a file but has its own reason, which
             // needs no Windows code: the error here is 0.
             o.Record(std::string(Folder) + "docs\\", EntryOutcome::Folder, zip::ExtractWriteFailed, 0);
             // Counted as a failure although its result is ExtractOk, so the EntryOutcome has to
             // be looked at as well as the result.
             o.Record(std::string(Folder) + "..\\x", EntryOutcome::SkippedUnsafeName, zip::ExtractOk, 0);
         },
         ExitCode::Incomplete,
         "2 fichiers n'ont pas pu \xEAtre install\xE9s.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\docs\\ "
         "(dossier impossible \xE0 cr\xE9"
         "er)."},
        {"the directory walk stopped early",
         [](InstallOutcome& o) {
             // Three entries declared and one recorded leave 3 - 1 = 2 files missing. They have no
             // names to show, so the text blames the archive's directory instead of naming a first
             // file.
             o.declaredEntries = 3;
             Extracted(o, "a.txt", zip::ExtractOk);
         },
         ExitCode::Incomplete,
         "2 fichiers n'ont pas pu \xEAtre install\xE9s.\nLe r\xE9pertoire de l'archive d'installation est incomplet."},
        {"an unusable archive, and the Start Menu link",
         [](InstallOutcome& o) {
             // Ends in Failed with the closing line "Rien n'a été installé" although undone is not
             // set: an unusable archive is enough for both. The link's sentence stands before that
             // closing line.
             o.archiveUnusable = true;
             o.startMenuLinkFailed = true;
         },
         ExitCode::Failed,
         "L'archive d'installation est inutilisable : aucun fichier n'a \xE9t\xE9 install\xE9.\n"
         "Le raccourci du menu D\xE9marrer n'a pas pu \xEAtre cr\xE9\xE9.\nRien n'a \xE9t\xE9 install\xE9."},
        {"an archive that could not be read says why, not that it is unusable",
         [](InstallOutcome& o) {
             o.archiveUnusable = true;
             // A read error other than 0 replaces the "inutilisable" wording of the row above and
             // puts its number in the text; the exit code stays the same.
             o.archiveReadError = 4;
         },
         ExitCode::Failed,
         "L'archive d'installation n'a pas pu \xEAtre lue (Erreur E/S 4) : aucun fichier n'a \xE9t\xE9 install\xE9.\n"
         "Rien n'a \xE9t\xE9 install\xE9."},
        {"a fresh install undone: a file that could not take its name",
         [](InstallOutcome& o) {
             o.declaredEntries = 1;
             Extracted(o, "a.txt", zip::ExtractOk);
             // The file was extracted under its entry and failed later, when it was to take its
             // final name. The count must still be 1, from this call, with the reason taken from
             // its code.
             o.RecordCommitFailure(std::string(Folder) + "a.txt", 5);
             o.undone = true;
         },
         ExitCode::Failed,
         "1 fichier n'a pas pu \xEAtre install\xE9.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(acc\xE8s refus\xE9).\nRien n'a \xE9t\xE9 install\xE9."},
        {"an upgrade given up at a file in use (Annuler)",
         [](InstallOutcome& o) {
             o.declaredEntries = 1;
             Extracted(o, "a.txt", zip::ExtractOk);
             o.RecordCommitFailure(std::string(Folder) + "a.txt", 32);
             // The three flags work together: undone adds the closing line, upgrade makes it say
             // that the installed version is kept, and cancelledByUser turns the exit code into
             // Cancelled.
             o.undone = o.upgrade = o.cancelledByUser = true;
         },
         ExitCode::Cancelled,
         "1 fichier n'a pas pu \xEAtre install\xE9.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(fichier utilis\xE9 par un autre programme).\nRien n'a \xE9t\xE9 modifi\xE9 : la version d\xE9j\xE0 "
         "install\xE9"
         "e est conserv\xE9"
         "e."},
        {"an upgrade given up at a file in use with /S, where no one answers",
         [](InstallOutcome& o) {
             o.declaredEntries = 1;
             Extracted(o, "a.txt", zip::ExtractOk);
             o.RecordCommitFailure(std::string(Folder) + "a.txt", 32);
             // Same failure and same text as the row above, but without cancelledByUser the code
             // comes from the failure itself: 32 gives FileInUse.
             o.undone = o.upgrade = true;
         },
         ExitCode::FileInUse,
         "1 fichier n'a pas pu \xEAtre install\xE9.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(fichier utilis\xE9 par un autre programme).\nRien n'a \xE9t\xE9 modifi\xE9 : la version d\xE9j\xE0 "
         "install\xE9"
         "e est conserv\xE9"
         "e."},
        {"a fresh install undone: the disk filled while the files were written",
         [](InstallOutcome& o) {
             o.declaredEntries = 2;
             // Once the install is undone, the first failure picks the exit code: 112 gives
             // DiskFull, whatever b.txt met afterwards. The earlier row with the same 112 but no
             // undone ends in Incomplete.
             Extracted(o, "a.txt", zip::ExtractWriteFailed, 112);
             Extracted(o, "b.txt", zip::ExtractWriteFailed, 5);
             o.undone = true;
         },
         ExitCode::DiskFull,
         "2 fichiers n'ont pas pu \xEAtre install\xE9s.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(disque plein).\nRien n'a \xE9t\xE9 install\xE9."},
        {"undone for another fault after a file in use: the first failure decides",
         [](InstallOutcome& o) {
             o.declaredEntries = 2;
             // Recorded before the 32 of b.txt, so the exit code is Failed and not FileInUse.
             // Swapping these two calls would change the expected code and text.
             Extracted(o, "a.txt", zip::ExtractCrcMismatch);
             Extracted(o, "b.txt", zip::ExtractWriteFailed, 32);
             o.undone = true;
         },
         ExitCode::Failed,
         "2 fichiers n'ont pas pu \xEAtre install\xE9s.\nPremier fichier : C:\\Program files\\ZUB\\Brunelaque\\a.txt "
         "(donn\xE9"
         "es endommag\xE9"
         "es).\nRien n'a \xE9t\xE9 install\xE9."},
        {"an upgrade whose entry could not be written",
         [](InstallOutcome& o) {
             o.registrationFailed = o.undone = o.upgrade = true;
         },
         ExitCode::Failed,
         "Brunelaque n'a pas pu \xEAtre inscrit dans la liste des programmes install\xE9s.\nRien n'a \xE9t\xE9 "
         "modifi\xE9 : la version d\xE9j\xE0 install\xE9"
         "e est conserv\xE9"
         "e."},
        {"not enough room, the figures rounded up",
         [](InstallOutcome& o) {
             // Both figures are rounded up to whole Mo: 3 145 729 bytes become 4 and 1 048 575
             // become 1. No entry is recorded and undone is not set, yet the code is DiskFull and
             // the closing line appears.
             o.neededBytes = 3 * 1024 * 1024 + 1;
             o.availableBytes = 1024 * 1024 - 1;
             o.drive = "C:";
         },
         ExitCode::DiskFull,
         "Espace disque insuffisant : il faut 4 Mo sur C:, il reste 1 Mo.\nRien n'a \xE9t\xE9 install\xE9."},
        {"only a link", [](InstallOutcome& o) { o.startMenuLinkFailed = true; }, ExitCode::Incomplete,
         "Le raccourci du menu D\xE9marrer n'a pas pu \xEAtre cr\xE9\xE9."},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so flags and failures from one case cannot leak into the next.
        InstallOutcome outcome;
        c.happen(outcome);
        EXPECT_EQ(outcome.Code(), c.code) << c.name;
        EXPECT_EQ(app::FailureText(outcome), c.text) << c.name;
        // Derived from the expected code instead of being stored in the table: whatever is neither
        // Installed nor Incomplete, such as Cancelled, FileInUse or DiskFull, shares the "annulée"
        // text.
        const char* status = c.code == ExitCode::Installed    ? "Installation termin\xE9"
                                                                "e."
                             : c.code == ExitCode::Incomplete ? "Installation incompl\xE8"
                                                                "te."
                                                              : "Installation annul\xE9"
                                                                "e.";
        EXPECT_STREQ(app::FinalStatus(outcome), status) << c.name;
    }
}

TEST(InstallOutcome, FileInUseQuestion) {
    // The question quotes the full path it is given, unlike the removal's reasons below, which
    // carry no path.
    EXPECT_EQ(app::FileInUseText("C:\\Program files\\ZUB\\Brunelaque\\zub.dll"),
              "Le fichier C:\\Program files\\ZUB\\Brunelaque\\zub.dll est utilis\xE9 par un autre programme. "
              "Fermez ZUB, puis cliquez sur R\xE9"
              "essayer.");
    // The question tells the user to click this very word, so the caption and the sentence above
    // have to change together.
    EXPECT_STREQ(app::texts::RetryCaption, "R\xE9"
                                           "essayer");
}

}  // namespace

namespace {

// The removal's list words the same Windows codes as the install's box, but for a file that is
// removed rather than written.
TEST(InstallOutcome, RemovalReasons) {
    // 32 and 33 share one wording. 112, which the install words as a full disk, has no special
    // meaning when removing and falls back to its number, as 1392 does.
    const struct {
        std::uint32_t code;
        const char* reason;
    } cases[] = {
        {5, "acc\xE8s refus\xE9"},
        {32, "utilis\xE9 par un autre programme"},
        {33, "utilis\xE9 par un autre programme"},
        {112, "erreur 112"},
        {1392, "erreur 1392"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::RemovalFailureReason(c.code), c.reason) << c.code;
}

}  // namespace
