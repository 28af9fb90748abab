/*
 * Validates an installer description, writes an NSIS script, deploy.ini and a generated welcome
 * bitmap into a scratch folder, and runs makensis on them to build a per-user Windows setup
 * program. LoadInstallerDescription fills the description from an INI file and resolves relative
 * paths against its folder. BuildInstaller then calls CheckDescription, writes the three inputs,
 * and has makensis write to "<output>.part". It moves that file over the output only once it
 * starts with "MZ". In the script, the install side and the uninstall side share the registry
 * uninstall key built from the game's name and the helper's exit codes. Outside text reaches the
 * script only through Escaped, Quoted and PlayerText, so "$" and quotes stay literal.
 */
#include "publisher/installer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/entry_name.h"
#include "common/files.h"
#include "common/ini.h"
#include "common/platform/fs.h"
#include "common/platform/process.h"
#include "common/signature.h"
#include "common/text.h"

namespace {

// Used when [Installer] Launcher is empty; it is resolved against the Programs folder.
constexpr const char* kDefaultLauncher = "kestrel.exe";
// The name the helper is unpacked under in $PLUGINSDIR, where the script runs it with "check" and
// "remove".
constexpr const char* kHelperName = "kestrel-uninstall.exe";
// Written into $INSTDIR and into the uninstall entry's command lines, and passed to the helper's
// "remove" as one of the owned files.
constexpr const char* kUninstallerName = "uninstall.exe";
// The launcher's deployment values that deploy.ini may hold (CompatRunner means nothing on
// Windows), in the order they are written.
constexpr const char* kDeploymentKeys[] = {"UpdateHost", "ReportUrl", "NewsUrl",  "SupportUrl",
                                           "PortalUrl",  "HomeUrl",   "PublicKey"};
// The welcome and finish pages' picture (the size those pages give it).
constexpr int kPictureWidth = 164;
constexpr int kPictureHeight = 314;

// --- What the player sees, in the launcher's own style. -------------------------------------
// $N stands for the game's name.
constexpr const char* kWelcomeTitle = "Chào mừng bạn đến với $N";
// "$\\r$\\n" reaches the script as $\r$\n, the NSIS line break, and $_CLICK is left for the page
// to fill in; PlayerText replaces only $N.
constexpr const char* kWelcomeText =
    "Chương trình sẽ cài đặt trình khởi động của $N vào máy tính của bạn. Sau khi cài đặt, "
    "trình khởi động sẽ tự động tải trò chơi về.$\\r$\\n$\\r$\\nVui lòng giữ kết nối mạng trong "
    "suốt quá trình tải.$\\r$\\n$\\r$\\n$_CLICK";
constexpr const char* kFolderText =
    "$N sẽ được cài đặt vào thư mục dưới đây. Để cài đặt vào thư mục khác, vui lòng bấm Duyệt "
    "và chọn một thư mục trống.";
constexpr const char* kFinishText =
    "$N đã được cài đặt vào máy tính của bạn.$\\r$\\n$\\r$\\nTrình khởi động sẽ tải các tập tin "
    "của trò chơi trong lần chạy đầu tiên.";
constexpr const char* kRunNow = "Chạy $N ngay";
constexpr const char* kDesktopShortcut = "Tạo lối tắt trên màn hình nền";
constexpr const char* kConfirmText =
    "$N sẽ được gỡ bỏ khỏi thư mục dưới đây. Các tập tin không thuộc bản cài đặt sẽ được giữ "
    "lại.";
// $INSTDIR stays a script variable because PlayerText does not escape the texts themselves, so the
// message shows the chosen folder.
constexpr const char* kFolderNotEmpty =
    "Thư mục [$INSTDIR] đã có các tập tin khác.$\\r$\\nVui lòng chọn một thư mục trống.";
constexpr const char* kLauncherRunning = "$N đang chạy.$\\r$\\nVui lòng thoát $N rồi thử lại.";
constexpr const char* kDownloaderRunning =
    "Quillon đang tải bản cập nhật.$\\r$\\nVui lòng thoát Quillon rồi thử lại.";
constexpr const char* kGameRunning = "Trò chơi đang chạy.$\\r$\\nVui lòng thoát ra khỏi trò chơi.";
constexpr const char* kCheckFailed =
    "Kiểm tra các chương trình đang chạy thất bại.$\\r$\\nVui lòng thử lại.";

// The part before the last '/' or '\'; "." when there is none. The max keeps a leading slash:
// "/d.ini" gives "/", and "a/d.ini" gives "a".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
}

// A leading slash or backslash, or any second character ':' (drive form such as "C:..."), counts
// as absolute; everything else is joined to a folder.
bool IsAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() >= 2 && path[1] == ':');
}

// The cast to unsigned char keeps UTF-8 bytes (0x80 and up) from reading as negative and so
// counting as control characters.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// False when the file cannot be opened or holds fewer bytes than `magic`; `head` is sized first so
// Read fills exactly magic.size() bytes.
bool StartsWith(const std::string& path, std::string_view magic) {
    std::string head;
    platform::File file = platform::File::OpenRead(path);
    head.resize(magic.size());
    return file.IsOpen() &&
           file.Read(head.data(), head.size()) == static_cast<std::ptrdiff_t>(magic.size()) &&
           head == magic;
}

// Text for inside an NSIS string in double quotes: "$" starts a variable there, and a quote would
// end it. (Line breaks are kept out before.)
std::string Escaped(const std::string& text) {
    // Example: a$b"c becomes a$$b$\"c, which makensis reads back as the original text.
    std::string out;
    for (const char c : text) {
        if (c == '$') {
            out += "$$";
        } else if (c == '"') {
            out += "$\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

// An NSIS string of `prefix` (script text: variables such as $INSTDIR stay variables) followed by
// `text` (taken as it is).
std::string Quoted(const std::string& text, const std::string& prefix = {}) {
    // `prefix` is not escaped, so Quoted("x.exe", "$INSTDIR\\") yields "$INSTDIR\x.exe" with
    // $INSTDIR still a variable, while any '$' in `text` is doubled.
    return "\"" + prefix + Escaped(text) + "\"";
}

// A text of the player's with the game's name put in for $N, quoted for the script. The texts'
// own "$\r$\n", "$_CLICK" and "$INSTDIR" stay what they are to makensis.
std::string PlayerText(std::string_view text, const std::string& name) {
    // The name is escaped once, so a name such as A$B enters every text as A$$B.
    const std::string escapedName = Escaped(name);
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        // At the last character compare sees only one character, which cannot equal "$N", so no
        // read goes past the end.
        if (text.compare(i, 2, "$N") == 0) {
            out += escapedName;
            // Skips the 'N' that was just replaced.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out + "\"";
}

// Returns the first problem found as a message, in the order names, Version and Publisher,
// launcher, helper, icon, deployment; empty when the description can be built.
std::string CheckDescription(const InstallerDescription& d) {
    if (const std::string problem = WindowsFileNameProblem(d.name); !problem.empty()) {
        return "the game's name \"" + d.name + "\" " + problem;
    }
    if (const std::string problem = WindowsFileNameProblem(d.folder); !problem.empty()) {
        return "the folder's name \"" + d.folder + "\" " + problem;
    }
    for (const auto& [what, text] :
         {std::pair{"Version", &d.version}, std::pair{"Publisher", &d.publisher}}) {
        if (text->empty() || HasControlCharacter(*text)) {
            return std::string("[Installer] ") + what +
                   (text->empty() ? " is missing" : " holds a control character");
        }
    }
    // "MZ" is the header every Windows executable starts with; a folder is refused before it is
    // opened.
    if (platform::IsDirectory(d.launcher) || !StartsWith(d.launcher, "MZ")) {
        return "the launcher program " + d.launcher + " is missing or is not a Windows program";
    }
    // The launcher's name is written into command lines and the registry as it is.
    const std::string launcher = BaseName(d.launcher);
    // Both tests must pass, so a name made only of the allowed characters can still fail on
    // WindowsFileNameProblem's rules.
    if (launcher.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                   "._-") != std::string::npos ||
        !WindowsFileNameProblem(launcher).empty()) {
        return "the launcher program's name " + launcher +
               " may hold only letters, digits, '.', '_' and '-'";
    }
    if (!StartsWith(d.helper, "MZ")) {
        return "the uninstaller's helper " + d.helper +
               " is missing or is not a Windows program (it is built with the Windows programs)";
    }
    // The length 4 is given explicitly because the ICO header starts with NUL bytes, which would
    // end a plain C string at once.
    if (!StartsWith(d.icon, std::string_view("\0\0\1\0", 4))) {
        // An empty path is reported by its key name, since LoadInstallerDescription leaves an
        // unset Icon empty.
        return "the icon " + (d.icon.empty() ? std::string("(Icon)") : d.icon) +
               " is missing or is not a Windows icon file (.ico)";
    }
    // Set only by a valid UpdateHost entry; an invalid one returns at once, so duplicates must all
    // be valid.
    bool hasHost = false;
    for (const auto& [key, value] : d.deployment) {
        const bool known = std::any_of(std::begin(kDeploymentKeys), std::end(kDeploymentKeys),
                                       [&](const char* k) { return key == k; });
        if (!known) {
            return "[Deployment] " + key + " is not a deployment value of the launcher";
        }
        // Each value becomes one key=value line of deploy.ini, so line breaks and other control
        // characters are refused.
        if (value.empty() || HasControlCharacter(value) || value.find('"') != std::string::npos) {
            return "[Deployment] " + key + " is empty or holds a control character or a quote";
        }
        // LoadInstallerDescription has already replaced a readable key file with its line, so only
        // a key line passes here.
        PublicKey publicKey;
        if (key == "PublicKey" && !ParsePublicKey(value, publicKey)) {
            return "[Deployment] PublicKey is not a public key (its base64 line or a key file)";
        }
        // Covers every key ending in "Url" (ReportUrl, NewsUrl, SupportUrl, PortalUrl, HomeUrl);
        // the scheme check ignores case.
        if (key.size() > 3 && key.compare(key.size() - 3, 3, "Url") == 0 &&
            !StartsWithIgnoringCase(value, "http://") &&
            !StartsWithIgnoringCase(value, "https://")) {
            return "[Deployment] " + key + " is not an http:// or https:// address: " + value;
        }
        if (key == "UpdateHost") {
            // Only letters, digits, '.', '-' and ':' pass: game-host:8080 passes, while a
            // bracketed IPv6 address fails on '['.
            hasHost = value.find_first_not_of(
                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          "0123456789.-:") == std::string::npos;
            if (!hasHost) {
                return "[Deployment] UpdateHost is not a host name or address with an optional "
                       ":port: " +
                       value;
            }
        }
    }
    if (!hasHost) {
        return "[Deployment] UpdateHost is missing: the launcher would not know its server";
    }
    return {};
}

// Lines end in CR LF and keep d.deployment's order, with UpdateHost first after loading; duplicate
// keys are written as they come.
std::string DeploymentText(const InstallerDescription& d) {
    std::string text =
        "; the update host: a name or a dotted address, with an optional :port\r\n[Deployment]\r\n";
    for (const auto& [key, value] : d.deployment) {
        text += key + "=" + value + "\r\n";
    }
    return text;
}

// Writes the low `bytes` bytes of `value`, least significant first, as the bitmap format needs.
void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// The welcome and finish pages' picture: a night-blue gradient, light at the top, as a 24-bit
// Windows bitmap.
std::string WelcomePicture() {
    // Rows are padded to a multiple of 4 bytes. Here 164 * 3 = 492 is already one, so pixels = 492
    // * 314 = 154488.
    const uint32_t rowSize = (kPictureWidth * 3 + 3) / 4 * 4;
    const uint32_t pixels = rowSize * kPictureHeight;
    std::string out = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, so the file size is 154542.
    PutLittleEndian(out, 54 + pixels, 4);
    // Two reserved 16-bit fields, both zero; the next field is the offset of the pixel data.
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, 54, 4);
    // Info header size 40, then the width and a positive height, which means rows are stored
    // bottom-up.
    PutLittleEndian(out, 40, 4);
    PutLittleEndian(out, kPictureWidth, 4);
    PutLittleEndian(out, kPictureHeight, 4);
    // One colour plane, 24 bits per pixel.
    PutLittleEndian(out, 1, 2);
    PutLittleEndian(out, 24, 2);
    // Compression (0, none), image size (i == 1, the padded pixel bytes), horizontal and vertical
    // resolution, colours used and important colours.
    for (int i = 0; i < 6; ++i) {
        PutLittleEndian(out, i == 1 ? pixels : 0, 4);
    }
    // Rows from the bottom up; blue, green, red.
    for (int y = kPictureHeight - 1; y >= 0; --y) {
        // `top` counts from the picture's top row, since the loop writes the bottom row first.
        const int top = kPictureHeight - 1 - y;
        std::string row;
        for (int x = 0; x < kPictureWidth; ++x) {
            // At the top-left glow is 60, giving blue 190, green 100 and red 48. At the
            // bottom-right glow is 0 and the pixel comes to 18, 9, 18, so no value goes negative.
            const int glow = std::max(0, 60 - (top + x / 3) / 4);
            row += static_cast<char>(std::min(255, 70 + glow * 2 - top / 6));
            row += static_cast<char>(std::min(255, 40 + glow - top / 10));
            row += static_cast<char>(std::min(255, 18 + glow / 2));
        }
        // Pads each row to rowSize with zero bytes.
        row.resize(rowSize, '\0');
        out += row;
    }
    return out;
}

// Builds the whole NSIS script as text; `outFile` is the .part path, and `deployIni` and `picture`
// are files in the scratch folder that makensis packs in.
std::string Script(const InstallerDescription& d, const std::string& outFile,
                   const std::string& deployIni, const std::string& picture) {
    // The per-user uninstall entry. The name has passed WindowsFileNameProblem, so it holds no
    // backslash that would open a subkey.
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + d.name;
    const std::string launcher = BaseName(d.launcher);
    // Cuts at the last dot, so launcher.exe gives launcher.ico; a name with no dot keeps its whole
    // name as the stem.
    const std::string launcherStem = launcher.substr(0, launcher.rfind('.'));
    const std::string icon = launcherStem + ".ico";
    const std::string shortcut = d.name + ".lnk";
    auto text = [&](const char* t) { return PlayerText(t, d.name); };
    // The helper's check command line, which NothingRuns runs with nsExec.
    const std::string check =
        "\"$PLUGINSDIR\\" + std::string(kHelperName) + "\" check " + Quoted(launcher);
    std::string s;
    auto line = [&s](const std::string& l) { s += l + "\n"; };
    line("; The player's installer of " + d.name + ", written by kestrel-publish installer.");
    line("Unicode true");
    line("ManifestDPIAware true");
    // No elevation is asked for; every registry write goes to HKCU and the default folder is under
    // $LOCALAPPDATA.
    line("RequestExecutionLevel user");
    line("SetCompressor /SOLID lzma");
    line("Name " + Quoted(d.name));
    line("OutFile " + Quoted(outFile));
    line("InstallDir " + Quoted(d.folder, "$LOCALAPPDATA\\"));
    // On a reinstall this proposes the folder the last installation recorded instead of the
    // default.
    line("InstallDirRegKey HKCU " + Quoted(key) + " \"InstallLocation\"");
    line("BrandingText " + Quoted(d.publisher));
    line("!include \"MUI2.nsh\"");
    line("!include \"FileFunc.nsh\"");
    line("!include \"LogicLib.nsh\"");
    line("Var WantDesktop");
    line("Var WantRun");
    line("!define MUI_ICON " + Quoted(d.icon));
    line("!define MUI_UNICON " + Quoted(d.icon));
    line("!define MUI_WELCOMEFINISHPAGE_BITMAP " + Quoted(picture));
    line("!define MUI_ABORTWARNING");
    line("!define MUI_WELCOMEPAGE_TITLE " + text(kWelcomeTitle));
    line("!define MUI_WELCOMEPAGE_TEXT " + text(kWelcomeText));
    line("!insertmacro MUI_PAGE_WELCOME");
    line("!define MUI_DIRECTORYPAGE_TEXT_TOP " + text(kFolderText));
    // FolderLeave runs when the player leaves the directory page and can keep them there.
    line("!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FolderLeave");
    line("!insertmacro MUI_PAGE_DIRECTORY");
    line("!insertmacro MUI_PAGE_INSTFILES");
    line("!define MUI_FINISHPAGE_TEXT " + text(kFinishText));
    line("!define MUI_FINISHPAGE_RUN");
    line("!define MUI_FINISHPAGE_RUN_TEXT " + text(kRunNow));
    line("!define MUI_FINISHPAGE_RUN_FUNCTION StartLauncher");
    // The finish page's readme checkbox is used for the desktop shortcut through DesktopShortcut.
    line("!define MUI_FINISHPAGE_SHOWREADME");
    line("!define MUI_FINISHPAGE_SHOWREADME_TEXT " + text(kDesktopShortcut));
    line("!define MUI_FINISHPAGE_SHOWREADME_FUNCTION DesktopShortcut");
    line("!insertmacro MUI_PAGE_FINISH");
    line("!define MUI_UNCONFIRMPAGE_TEXT_TOP " + text(kConfirmText));
    line("!insertmacro MUI_UNPAGE_CONFIRM");
    line("!insertmacro MUI_UNPAGE_INSTFILES");
    line("!insertmacro MUI_LANGUAGE \"Vietnamese\"");
    // What runs of the installation (the launcher, the downloader, the game) keeps it as it is:
    // the helper tells, and the player is told.
    for (const char* prefix : {"", "un."}) {
        line(std::string("Function ") + prefix + "NothingRuns");
        line("  InitPluginsDir");
        line("  File " + Quoted(kHelperName, "/oname=$PLUGINSDIR\\") + " " + Quoted(d.helper));
        // nsExec::Exec pushes the helper's exit code: 0 means nothing runs, 10 the launcher, 11
        // the downloader, 12 the game; anything else, including a failed start, is treated as a
        // failed check.
        line("  nsExec::Exec '" + check + "'");
        line("  Pop $0");
        line("  ${If} $0 == 0");
        line("    Return");
        line("  ${ElseIf} $0 == 10");
        // /SD IDOK lets a silent run pass the box without a player.
        line("    MessageBox MB_OK|MB_ICONEXCLAMATION " + text(kLauncherRunning) + " /SD IDOK");
        line("  ${ElseIf} $0 == 11");
        line("    MessageBox MB_OK|MB_ICONEXCLAMATION " + text(kDownloaderRunning) + " /SD IDOK");
        line("  ${ElseIf} $0 == 12");
        line("    MessageBox MB_OK|MB_ICONEXCLAMATION " + text(kGameRunning) + " /SD IDOK");
        line("  ${Else}");
        line("    MessageBox MB_OK|MB_ICONSTOP " + text(kCheckFailed) + " /SD IDOK");
        line("  ${EndIf}");
        // Every case other than 0 ends the installer or uninstaller with exit code 3.
        line("  SetErrorLevel 3");
        line("  Quit");
        line("FunctionEnd");
    }
    // A folder that holds anything is refused, unless this game's earlier installation is there.
    line("Function FolderAllowed");
    line("  ReadRegStr $0 HKCU " + Quoted(key) + " \"InstallLocation\"");
    line("  ${If} $0 != \"\"");
    line("  ${AndIf} $0 == $INSTDIR");
    line("    Push 1");
    line("    Return");
    line("  ${EndIf}");
    // Assumes allowed; the first entry other than "." and ".." pops that 1 and pushes 0, so
    // exactly one value is left.
    line("  Push 1");
    line("  FindFirst $1 $2 \"$INSTDIR\\*\"");
    line("  ${DoWhile} $2 != \"\"");
    line("    ${If} $2 != \".\"");
    line("    ${AndIf} $2 != \"..\"");
    line("      Pop $3");
    line("      Push 0");
    line("      ${Break}");
    line("    ${EndIf}");
    line("    FindNext $1 $2");
    line("  ${Loop}");
    line("  FindClose $1");
    line("FunctionEnd");
    // Abort keeps the player on the directory page after the message.
    line("Function FolderLeave");
    line("  Call FolderAllowed");
    line("  Pop $0");
    line("  ${If} $0 != 1");
    line("    MessageBox MB_OK|MB_ICONEXCLAMATION " + text(kFolderNotEmpty));
    line("    Abort");
    line("  ${EndIf}");
    line("FunctionEnd");
    // /DESKTOP and /RUN stand in for the finish page's checkboxes. GetOptions sets the error flag
    // when an option is absent, hence ClearErrors before each.
    line("Function .onInit");
    line("  ${GetParameters} $0");
    line("  ClearErrors");
    line("  ${GetOptions} $0 \"/DESKTOP\" $1");
    line("  ${IfNot} ${Errors}");
    line("    StrCpy $WantDesktop 1");
    line("  ${EndIf}");
    line("  ClearErrors");
    line("  ${GetOptions} $0 \"/RUN\" $1");
    line("  ${IfNot} ${Errors}");
    line("    StrCpy $WantRun 1");
    line("  ${EndIf}");
    // A silent run shows no directory page, so the folder check happens here and refuses with exit
    // code 2.
    line("  ${If} ${Silent}");
    line("    Call FolderAllowed");
    line("    Pop $0");
    line("    ${If} $0 != 1");
    line("      SetErrorLevel 2");
    line("      Quit");
    line("    ${EndIf}");
    line("  ${EndIf}");
    line("FunctionEnd");
    // SetOutPath makes the installation folder the launcher's working folder; Exec does not wait
    // for it.
    line("Function StartLauncher");
    line("  SetOutPath \"$INSTDIR\"");
    line("  Exec '\"$INSTDIR\\" + Escaped(launcher) + "\"'");
    line("FunctionEnd");
    line("Function DesktopShortcut");
    line("  SetOutPath \"$INSTDIR\"");
    // Arguments: link, target, no parameters, icon file, icon index 0.
    line("  CreateShortcut " + Quoted(shortcut, "$DESKTOP\\") + " " +
         Quoted(launcher, "$INSTDIR\\") + " \"\" " + Quoted(icon, "$INSTDIR\\") + " 0");
    line("FunctionEnd");
    line("Section");
    line("  SetShellVarContext current");
    // Only an earlier installation can have something running, so the check is skipped on a first
    // install.
    line("  ${If} ${FileExists} " + Quoted(launcher, "$INSTDIR\\"));
    line("    Call NothingRuns");
    line("  ${EndIf}");
    line("  SetOutPath \"$INSTDIR\"");
    // The launcher is packed from its path at build time and unpacked under its base name.
    line("  File " + Quoted("/oname=" + launcher) + " " + Quoted(d.launcher));
    line("  File " + Quoted("/oname=" + icon) + " " + Quoted(d.icon));
    line("  File \"/oname=deploy.ini\" " + Quoted(deployIni));
    line("  WriteUninstaller " + Quoted(kUninstallerName, "$INSTDIR\\"));
    line("  CreateShortcut " + Quoted(shortcut, "$SMPROGRAMS\\") + " " +
         Quoted(launcher, "$INSTDIR\\") + " \"\" " + Quoted(icon, "$INSTDIR\\") + " 0");
    line("  WriteRegStr HKCU " + Quoted(key) + " \"DisplayName\" " + Quoted(d.name));
    line("  WriteRegStr HKCU " + Quoted(key) + " \"DisplayVersion\" " + Quoted(d.version));
    line("  WriteRegStr HKCU " + Quoted(key) + " \"Publisher\" " + Quoted(d.publisher));
    line("  WriteRegStr HKCU " + Quoted(key) + " \"DisplayIcon\" " + Quoted(icon, "$INSTDIR\\"));
    line("  WriteRegStr HKCU " + Quoted(key) + " \"InstallLocation\" \"$INSTDIR\"");
    // The single quotes let the path sit in double quotes inside the value, so a folder with
    // spaces still works.
    line("  WriteRegStr HKCU " + Quoted(key) + " \"UninstallString\" '\"$INSTDIR\\" +
         kUninstallerName + "\"'");
    line("  WriteRegStr HKCU " + Quoted(key) + " \"QuietUninstallString\" '\"$INSTDIR\\" +
         kUninstallerName + "\" /S'");
    line("  WriteRegDWORD HKCU " + Quoted(key) + " \"NoModify\" 1");
    line("  WriteRegDWORD HKCU " + Quoted(key) + " \"NoRepair\" 1");
    // /S=0K reports the folder's size in kilobytes into $0, the unit EstimatedSize uses.
    line("  ${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2");
    line("  WriteRegDWORD HKCU " + Quoted(key) + " \"EstimatedSize\" $0");
    // A silent run has no finish page, so the command-line flags decide the shortcut and the
    // start.
    line("  ${If} ${Silent}");
    line("    ${If} $WantDesktop == 1");
    line("      Call DesktopShortcut");
    line("    ${EndIf}");
    line("    ${If} $WantRun == 1");
    line("      Call StartLauncher");
    line("    ${EndIf}");
    line("  ${EndIf}");
    line("SectionEnd");
    // Checks before uninstalling starts; NothingRuns quits with code 3 when something runs.
    line("Function un.onInit");
    line("  Call un.NothingRuns");
    line("FunctionEnd");
    // The helper removes what the installation owns and writes what stayed for the player.
    line("Section \"Uninstall\"");
    line("  SetShellVarContext current");
    // The helper gets the folder, the path for its notice, and the three files the installation
    // owns; its exit code is popped and not used.
    line("  nsExec::Exec '\"$PLUGINSDIR\\" + std::string(kHelperName) +
         "\" remove \"$INSTDIR\" \"$PLUGINSDIR\\notice.txt\" " + Quoted(launcher) + " " +
         Quoted(icon) + " \"" + kUninstallerName + "\"'");
    line("  Pop $0");
    line("  Delete " + Quoted(shortcut, "$SMPROGRAMS\\"));
    line("  Delete " + Quoted(shortcut, "$DESKTOP\\"));
    // RMDir without /r removes the folder only when it is empty, so the player's own files keep
    // it.
    line("  RMDir \"$INSTDIR\"");
    line("  StrCpy $2 \"\"");
    line("  ClearErrors");
    // With no notice file, $2 stays empty and no message is shown.
    line("  FileOpen $1 \"$PLUGINSDIR\\notice.txt\" r");
    line("  ${IfNot} ${Errors}");
    line("    ${Do}");
    // Sets the error flag at the end of the file, which ends the loop; the lines are joined into
    // $2.
    line("      FileReadUTF16LE $1 $3");
    line("      ${If} ${Errors}");
    line("        ${Break}");
    line("      ${EndIf}");
    line("      StrCpy $2 \"$2$3\"");
    line("    ${Loop}");
    line("    FileClose $1");
    line("  ${EndIf}");
    // The uninstall entry goes whether or not the helper left files behind.
    line("  DeleteRegKey HKCU " + Quoted(key));
    line("  ${If} $2 != \"\"");
    line("    DetailPrint $2");
    line("    MessageBox MB_OK|MB_ICONINFORMATION $2 /SD IDOK");
    line("  ${EndIf}");
    line("SectionEnd");
    return s;
}

// Close's result counts too, so a write that fails only on closing is still reported.
bool WriteWhole(const std::string& path, const std::string& bytes) {
    platform::File file = platform::File::Create(path);
    return file.IsOpen() && file.WriteAll(bytes.data(), bytes.size()) && file.Close();
}

}  // namespace

// Checks run in order and the first failure is returned; the 120 limit counts bytes, so a UTF-8
// name reaches it in fewer characters.
std::string WindowsFileNameProblem(const std::string& name) {
    if (name.empty()) {
        return "is empty";
    }
    if (name.size() > 120) {
        return "is longer than 120 bytes";
    }
    if (HasControlCharacter(name)) {
        return "holds a control character";
    }
    // The message quotes the first ':', '/' or '\' found.
    if (const size_t at = name.find_first_of(":/\\"); at != std::string::npos) {
        return std::string("holds '") + name[at] + "', which a Windows file name cannot hold";
    }
    // One part of a path, under the rule every name inside an installation keeps.
    if (const std::string problem = EntryNameProblem(name); !problem.empty()) {
        return "cannot name a Windows file: " + problem;
    }
    return {};
}

bool LoadInstallerDescription(const std::string& path, InstallerDescription& d,
                              std::string& error) {
    // Every other read failure is left to CheckDescription, so error is set only here.
    if (!platform::Exists(path) || platform::IsDirectory(path)) {
        error = "cannot read the description " + path;
        return false;
    }
    const std::string base = FolderOf(path);
    // An empty value stays empty; a relative one is joined with '/'.
    auto resolve = [](const std::string& folder, const std::string& p) {
        return p.empty() || IsAbsolute(p) ? p : folder + "/" + p;
    };
    // Each call reads the value from the file again, which is why a non-empty check and its use
    // read twice.
    auto read = [&](const char* key) { return ReadIniString(key, path, "Installer"); };
    d.name = read("Name");
    d.folder = read("Folder").empty() ? d.name : read("Folder");
    d.version = read("Version");
    d.publisher = read("Publisher");
    d.icon = resolve(base, read("Icon"));
    // Programs is relative to the description's folder, and Launcher is relative to Programs, not
    // to the description.
    const std::string programs = read("Programs").empty() ? base : resolve(base, read("Programs"));
    d.launcher = resolve(
        programs, read("Launcher").empty() ? std::string(kDefaultLauncher) : read("Launcher"));
    // UninstallHelper, when given, is relative to the description's folder, not to Programs.
    if (!read("UninstallHelper").empty()) {
        d.helper = resolve(base, read("UninstallHelper"));
    } else {
        // The Windows archive keeps the publisher's programs in its bin folder; a build tree
        // has them all in one.
        d.helper = programs + "/bin/" + kHelperName;
        // The second path is not tested; CheckDescription reports it if it is not a program.
        if (!platform::Exists(d.helper)) {
            d.helper = programs + "/" + kHelperName;
        }
    }
    d.deployment.clear();
    std::vector<std::pair<std::string, std::string>> values;
    ReadIniKeys(path, "Deployment", values);
    // UpdateHost first, as the launcher's own deploy.ini has it; the rest as given.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
        return a.first == "UpdateHost" && b.first != "UpdateHost";
    });
    for (auto& [key, value] : values) {
        std::string text;
        PublicKey publicKey;
        // A value that is not itself a key is tried as a file of up to 4096 bytes, relative to the
        // description's folder; when that parses, its line replaces the value, and otherwise the
        // value stays for CheckDescription to refuse.
        if (key == "PublicKey" && !ParsePublicKey(value, publicKey) &&
            ReadWholeFile(resolve(base, value), text, 4096) && ParsePublicKey(text, publicKey)) {
            value = PublicKeyText(publicKey);  // a key file: its line
        }
        d.deployment.emplace_back(key, value);
    }
    return true;
}

std::string FindMakensis() {
    const char* named = std::getenv("MAKENSIS");
    // An empty MAKENSIS counts as unset, so the search along PATH is used.
    if (named != nullptr && *named != '\0') {
        return named;
    }
    return platform::FindProgram("makensis", false);
}

bool BuildInstaller(const InstallerDescription& d, const std::string& output,
                    const std::string& makensis, std::string& error) {
    error = CheckDescription(d);
    if (!error.empty()) {
        return false;
    }
    if (makensis.empty()) {
        error = "makensis (NSIS) is not found: install it, or name it in MAKENSIS";
        return false;
    }
    // Holds the script, deploy.ini and the bitmap, and is removed on every path past this point.
    const std::string scratch = platform::MakeScratchFolder("kestrel-installer");
    if (scratch.empty()) {
        error = "cannot make a temporary folder";
        return false;
    }
    // makensis writes beside the output under another name, which becomes the output only once
    // the installer is whole; a folder that cannot take it is found before anything is built.
    const std::string part = output + ".part";
    // An empty .part file shows early whether the output's folder takes writes; it is also the
    // file makensis then replaces.
    bool built = WriteWhole(part, "");
    if (!built) {
        error = "cannot write into the folder of " + output;
    }
    const std::string script = scratch + "/setup.nsi";
    const std::string deployIni = scratch + "/deploy.ini";
    const std::string picture = scratch + "/welcome.bmp";
    // The three writes stop at the first failure and share one message.
    if (built &&
        !(WriteWhole(deployIni, DeploymentText(d)) && WriteWhole(picture, WelcomePicture()) &&
          WriteWhole(script, Script(d, part, deployIni, picture)))) {
        error = "cannot write the installer's script into " + scratch;
        built = false;
    }
    if (built) {
        // -V2 shows only warnings and errors, -NOCD keeps relative paths relative to the current
        // folder, and UTF8 matches the script's encoding.
        const int pid = platform::SpawnProcess(
            makensis, {makensis, "-V2", "-NOCD", "-INPUTCHARSET", "UTF8", script}, {});
        // Stays -1 in the message when the wait fails.
        int status = -1;
        // An exit status of 0 is not enough: the .part file must also start with "MZ".
        built = pid != 0 && platform::WaitProcess(pid, &status) && status == 0 &&
                StartsWith(part, "MZ");
        if (!built) {
            error = "makensis could not build the installer (" +
                    (pid == 0 ? "it did not start" : "exit status " + std::to_string(status)) + ")";
        }
    }
    // The output is replaced only by a finished installer; any earlier failure skips the move.
    built = built && platform::MoveReplace(part, output);
    if (!built && error.empty()) {
        error = "cannot write " + output;
    }
    // A failed build leaves neither the .part file nor a changed output.
    if (!built) {
        (void)platform::RemoveFile(part);
    }
    RemoveFolderTree(scratch);
    return built;
}
