// Every fixed text and path of the installer, as code page 1252 bytes ("é" is 0xE9, "à" 0xE0).
// Paths are used exactly as written: Windows compares them without regard to case. A text that
// names the product or the host program's folder is joined at compile time from the one literal
// of each (platform/product.h, HOST_PROGRAM_FOLDER below), so its bytes are those written here.
#pragma once

#include "platform/product.h"

// The host program's folder, which the shortcuts and LANCER start it in.
#define HOST_PROGRAM_FOLDER "C:\\program files\\zub"
// The uninstall entry's key below HKEY_LOCAL_MACHINE.
#define UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" BRUNELAQUE_PRODUCT_NAME

namespace app::texts {

inline constexpr char ProductTitle[] = BRUNELAQUE_PRODUCT_NAME;
inline constexpr char DesignTitle[] = "Titre du programme";
inline constexpr char StatusInstalling[] = "Installation en cours...";
inline constexpr char StatusDone[] = "Installation termin\xE9"
                                     "e.";

inline constexpr char StatusIncomplete[] = "Installation incompl\xE8"
                                           "te.";
inline constexpr char StatusCancelled[] = "Installation annul\xE9"
                                          "e.";

// The last line of the error box of a run that was undone.
inline constexpr char NothingChanged[] = "Rien n'a \xE9t\xE9 modifi\xE9 : la version d\xE9j\xE0 install\xE9"
                                         "e est conserv\xE9"
                                         "e.";
inline constexpr char NothingInstalled[] = "Rien n'a \xE9t\xE9 install\xE9.";
// Not enough room: "Espace disque insuffisant : il faut N Mo sur C:, il reste M Mo."
inline constexpr char SpaceNeeded[] = "Espace disque insuffisant : il faut ";
inline constexpr char SpaceOn[] = " Mo sur ";
inline constexpr char SpaceLeft[] = ", il reste ";
inline constexpr char SpaceUnit[] = " Mo.";
// Another installer or uninstaller of the product is running.
inline constexpr char AnotherRun[] =
    "Une installation ou une d\xE9sinstallation de " BRUNELAQUE_PRODUCT_NAME " est d\xE9j\xE0 en cours.";

// Asked before an install over a newer version: "Une version plus récente de Brunelaque (X) est
// installée. Installer la version Y à sa place ?", the installed version X and this one Y between.
inline constexpr char DowngradeBefore[] = "Une version plus r\xE9"
                                          "cente de " BRUNELAQUE_PRODUCT_NAME " (";
inline constexpr char DowngradeMiddle[] = ") est install\xE9"
                                          "e. Installer la version ";
inline constexpr char DowngradeAfter[] = " \xE0 sa place ?";

// The error box of an install that failed or is incomplete.
inline constexpr char OneFileFailed[] = "1 fichier n'a pas pu \xEAtre install\xE9.";
inline constexpr char FilesFailed[] = " fichiers n'ont pas pu \xEAtre install\xE9s.";  // after the count
inline constexpr char FirstFailedFile[] = "\nPremier fichier : ";
inline constexpr char DirectoryCut[] = "Le r\xE9pertoire de l'archive d'installation est incomplet.";
// The archive could not be opened or read: the system's reason (platform/io_error.h) in between.
inline constexpr char ArchiveUnreadableBefore[] = "L'archive d'installation n'a pas pu \xEAtre lue (";
inline constexpr char ArchiveUnreadableAfter[] = ") : aucun fichier n'a \xE9t\xE9 install\xE9.";
inline constexpr char ArchiveUnusable[] = "L'archive d'installation est inutilisable : aucun fichier n'a \xE9t\xE9 install\xE9.";
inline constexpr char StartMenuLinkFailed[] = "Le raccourci du menu D\xE9marrer n'a pas pu \xEAtre cr\xE9\xE9.";
inline constexpr char DesktopLinkFailed[] = "Le raccourci du Bureau n'a pas pu \xEAtre cr\xE9\xE9.";
inline constexpr char RegistrationFailed[] =
    BRUNELAQUE_PRODUCT_NAME " n'a pas pu \xEAtre inscrit dans la liste des programmes install\xE9s.";
// Why a file is missing.
inline constexpr char FaultDamagedData[] = "donn\xE9"
                                           "es endommag\xE9"
                                           "es";
inline constexpr char FaultUnsupported[] = "format de compression non pris en charge";
inline constexpr char FaultUnsafeName[] = "nom de fichier refus\xE9";
inline constexpr char FaultFolderNotMade[] = "dossier impossible \xE0 cr\xE9"
                                             "er";
// Why a file could not be written (the install's box) or removed (the removal's list), from the
// Windows error code (app/windows_reasons.h).
inline constexpr char ReasonAccessDenied[] = "acc\xE8s refus\xE9";
inline constexpr char ReasonDiskFull[] = "disque plein";
inline constexpr char ReasonFileInUse[] = "fichier utilis\xE9 par un autre programme";
inline constexpr char ReasonInUse[] = "utilis\xE9 par un autre programme";
inline constexpr char ReasonWriteError[] = "erreur d'\xE9"
                                           "criture ";  // then the Windows error code
inline constexpr char ReasonError[] = "erreur ";       // then the Windows error code
// The question asked while another program holds a file open.
inline constexpr char FileInUseBefore[] = "Le fichier ";
inline constexpr char FileInUseAfter[] = " est utilis\xE9 par un autre programme. Fermez ZUB, puis cliquez sur R\xE9"
                                         "essayer.";
inline constexpr char RetryCaption[] = "R\xE9"
                                       "essayer";
inline constexpr char CancelCaption[] = "Annuler";
// Another program put a file of its own under the temporary archive's name while it was in use.
inline constexpr char TempArchiveChanged[] = "L'archive temporaire a \xE9t\xE9 modifi\xE9"
                                             "e par un autre programme";

inline constexpr char LancerCaption[] = "LANCER";
inline constexpr char QuitterCaption[] = "QUITTER";
inline constexpr char SiteCaption[] = "SITE WEB";
inline constexpr char MailCaption[] = "Ecrire \xE0 l'auteur";

inline constexpr char InstallFolder[] = "C:\\Program files\\ZUB\\" BRUNELAQUE_PRODUCT_NAME "\\";
inline constexpr char TempArchiveName[] = "Zip.dat";

inline constexpr char ShortcutName[] = "ZUB";
inline constexpr char ShortcutTarget[] = HOST_PROGRAM_FOLDER "\\zub.exe";
inline constexpr char ShortcutWorkingFolder[] = HOST_PROGRAM_FOLDER "\\";
inline constexpr char StartMenuSubFolder[] = "programmes\\ZUB";

// Shown when the executable carries no payload (a broken build); nothing is written then.
inline constexpr char PayloadMissing[] = "Archive d'installation introuvable";

// The uninstaller: the small build the installer writes into the install folder, started with
// UninstallSwitch, and the entry that lists the product among the installed programs (in the
// registry's 32-bit view).
inline constexpr char UninstallerName[] = "Desinstaller.exe";
inline constexpr char UninstallSwitch[] = "/uninstall";
inline constexpr char SilentSwitch[] = "/S";
inline constexpr char UninstallKey[] = UNINSTALL_KEY;
inline constexpr char UninstallKeyShown[] = "HKEY_LOCAL_MACHINE\\" UNINSTALL_KEY;
inline constexpr char UninstallQuestion[] = "Voulez-vous vraiment d\xE9sinstaller " BRUNELAQUE_PRODUCT_NAME " ?";
inline constexpr char Uninstalled[] = BRUNELAQUE_PRODUCT_NAME " a \xE9t\xE9 d\xE9sinstall\xE9.";
inline constexpr char UninstallIncomplete[] = "Ces \xE9l\xE9ments n'ont pas pu \xEAtre supprim\xE9s :";
inline constexpr char MoreNotRemoved[] = "et d'autres encore : ";  // followed by their count
inline constexpr char YesButton[] = "&Oui";
inline constexpr char NoButton[] = "&Non";
inline constexpr char UnknownSwitch[] = "Option inconnue : ";
inline constexpr char KnownSwitches[] =
    "Options : /S (sans fen\xEAtre ni message), /uninstall (d\xE9sinstaller " BRUNELAQUE_PRODUCT_NAME "), "
    "/LOG=fichier ou /LOG (un journal de l'ex\xE9"
    "cution), /DOWNGRADE (avec /S, remplacer une version plus r\xE9"
    "cente).";
// The log asked for could not be made: LogRefusedBefore, its path and the reason, then where it
// was written instead (LogWrittenInstead) or that there is none (NoLogWritten).
inline constexpr char LogRefusedBefore[] = "Le journal n'a pas pu \xEAtre cr\xE9\xE9 : ";
inline constexpr char LogWrittenInstead[] = "Il a \xE9t\xE9 \xE9"
                                            "crit \xE0 la place dans : ";
inline constexpr char NoLogWritten[] = "Aucun journal n'a \xE9t\xE9 \xE9"
                                       "crit.";
inline constexpr char LogCutShort[] = "Le journal est incomplet : ";  // followed by its path
// Why a file could not be made new: something stands at its name (a file, a link).
inline constexpr char NameTaken[] = "un fichier ou un lien porte d\xE9j\xE0 ce nom";

// LANCER names the host program by its bare name, which the shell finds in the working folder.
inline constexpr char HostProgramFile[] = "ZUB.EXE";
inline constexpr char HostProgramFolder[] = HOST_PROGRAM_FOLDER;
inline constexpr char ShellVerb[] = "open";

// The two links, scrambled with LinkKey (app/codage.h); scripts/scramble-link makes them.
inline constexpr char LinkKey[] = "brouillon";
inline constexpr char StoredSiteText[] = "\xCA\xE6\xE3\xE5\xA3\x9B\x9B\xE6\xE5\xD9\xA0\xD1\xE7\xDE\xDA\xD1"
                                         "\xDB\xCF\xD3\xE7\xD4\xA3\xCE\xE4\xCD\xDC\xDE\xCE\xD7\x9E\xDB\xDB";
inline constexpr char StoredMailText[] = "\xCF\xD3\xD8\xE1\xDD\xDB\xA6\xD8\xDC\xC8\xE1\xAF\xD7\xDB\xE1\xDA"
                                         "\xD4\xDA\xC3\xE3\xE4\xDA\x97\xD1\xE4\xD0\xDB\xD2\xDE\xD4";
static_assert(sizeof(LinkKey) - 1 == 9 && sizeof(StoredSiteText) - 1 == 32 && sizeof(StoredMailText) - 1 == 30);

}  // namespace app::texts

#undef HOST_PROGRAM_FOLDER
#undef UNINSTALL_KEY
