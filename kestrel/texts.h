// Every text the launcher shows, in one place: the status lines of the update session and the
// self-update, the captions of the status area, and the windows' buttons, menus and dialogs. They
// are the program's own and stay exactly as written.
#pragma once

#include <string>

namespace kestrel_texts {

// The status lines of a session.
inline constexpr const char* kWaitHint = "Vui lòng chờ đợi trong giây lát...";
// The second line after a failed connection or a failed update-information fetch.
inline constexpr const char* kCheckLineHint = "Vui lòng kiểm tra lại đường truyền.";
inline constexpr const char* kConnectFailed = "Kết nối tới máy chủ thất bại.";
// Shown with kQuitGameHint when the game window is found, before any network work.
inline constexpr const char* kGameRunning = "Trò chơi đang chạy.";
inline constexpr const char* kQuitGameHint = "Vui lòng thoát ra khỏi trò chơi.";
inline constexpr const char* kConnecting = "Đang kết nối tới máy chủ...";
// Shown with kCheckConfigHint when the command-line server's configuration could not be unpacked.
inline constexpr const char* kServerConfigDamaged = "Tập tin cấu hình máy chủ đã bị lỗi.";
inline constexpr const char* kCheckConfigHint = "Vui lòng kiểm tra lại tập tin cấu hình.";
inline constexpr const char* kFetchingUpdateInfo = "Đang lấy thông tin cập nhật...";
inline constexpr const char* kUpdateInfoFailed = "Lấy thông tin cập nhật thất bại.";
// Shown with kUpgradeFailedHint as its second line when the file list check fails.
inline constexpr const char* kFileListCheckFailed = "Lỗi kiểm tra danh sách các tập tin.";
inline constexpr const char* kUpgradeFailedHint = "Quá trình tự động nâng cấp thất bại.";
// The second line after a finished update or when nothing needed updating, below UpgradeDone.
inline constexpr const char* kPlayHint = "Vui lòng bấm vào nút đăng nhập để vào trò chơi.";
// The second line below UpgradeFailed when the download and apply stage did not succeed.
inline constexpr const char* kRetryHint = "Vui lòng bấm vào nút thử lại để tiếp tục.";
// The status callback shows this while the download's total size is still reported as 0.
inline constexpr const char* kWaitForSizeHint = "Vui lòng chờ tính dung lượng tải...";
inline constexpr const char* kUpgradeStopped = "Quá trình tự động nâng cấp đã dừng lại.";
inline constexpr const char* kStartingPackage = "Đang khởi động Tessel...";
inline constexpr const char* kWaitForDownloaderHint = "Vui lòng chờ đợi Quillon tải hoàn tất.";
// The session builds this once from the updater's version name and reuses it for both success
// paths.
inline std::string UpgradeDone(const std::string& version) {
    return "Tự động nâng cấp phiên bản " + version + " thành công.";
}
inline std::string UpgradeFailed(const std::string& version) {
    return "Tự động nâng cấp phiên bản " + version + " thất bại.";
}
// The file name goes between square brackets as given; the status callback shows it for every
// checked file.
inline std::string Checking(const std::string& file) {
    return "Đang kiểm tra tập tin [" + file + "]...";
}
// The second line during a download: the byte-size texts of what came and of the whole.
inline std::string DownloadedOf(const std::string& received, const std::string& total) {
    return "Dung lượng tải hiện tại " + received + " / " + total;
}
// This helper and the ones below splice the version or file name between square brackets without
// changing it.
inline std::string DownloadingPackage(const std::string& version) {
    return "Đang tải bản cập nhật [" + version + "]...";
}
inline std::string Downloading(const std::string& file) {
    return "Đang tải tập tin [" + file + "]...";
}
inline std::string Upgrading(const std::string& file) {
    return "Đang nâng cấp tập tin [" + file + "]...";
}
inline std::string Updating(const std::string& file) {
    return "Đang cập nhật tập tin [" + file + "]...";
}
inline std::string DownloadFailed(const std::string& file) {
    return "Tải tập tin [" + file + "] thất bại.";
}
inline std::string FileDamaged(const std::string& file) {
    return "Tập tin [" + file + "] đã bị lỗi.";
}
inline std::string RenameFailed(const std::string& file) {
    return "Đổi tên tập tin [" + file + "] thất bại.";
}
inline std::string CreateFailed(const std::string& file) {
    return "Tạo tập tin [" + file + "] thất bại.";
}
inline std::string RunFailed(const std::string& file) {
    return "Thực thi tập tin [" + file + "] thất bại.";
}
// The message when play cannot start the game.
inline std::string GameStartFailed(const std::string& file) {
    // RunFailed's sentence, then a newline, then the hint, so the message shows on two lines.
    return RunFailed(file) + "\nVui lòng kiểm tra lại tập tin trò chơi.";
}
// A second launcher's message.
inline constexpr const char* kAlreadyRunning = "Chương trình tự động cập nhật đang chạy.";

// The status area's captions.
inline constexpr const char* kCurrentCaption = "Hiện tại:";
// The overall, current and home-page captions are among the labels the background window paints
// onto its skin picture.
inline constexpr const char* kOverallCaption = "Toàn bộ:";
inline constexpr const char* kHomePageCaption = "Đặt Lumeo làm trang chủ";

// The windows.

inline constexpr const char* kRetryTip = "Thử lại";
// Tool tips for the main window's buttons, which are drawn from the skin's button pictures.
inline constexpr const char* kPlayTip = "Đăng nhập";
inline constexpr const char* kOptionsTip = "Tùy chọn";
inline constexpr const char* kStopTip = "Dừng lại";
inline constexpr const char* kExitTip = "Thoát ra";
inline constexpr const char* kReportTip = "Báo lỗi";
// The ampersand marks the mnemonic letter of the menu entry; the options texts below use it the
// same way.
inline constexpr const char* kAboutMenuEntry = "&Thông tin Kestrel...";
// Fixed text for the About box's first line. It does not follow the build; the build line adds
// KESTREL_VERSION after kAboutBuildPrefix.
inline constexpr const char* kAboutVersion = "Version: 2.0.8.5 - Dravex 3.6";
// The build line: this prefix and the version of the build.
inline constexpr const char* kAboutBuildPrefix = "Kestrel build ";
inline constexpr const char* kAboutNotice = "Published by Corvane. All rights reserved.";
inline constexpr const char* kAboutWebSite = "Web Site:";
inline constexpr const char* kAboutPortalText = "Cổng game";
inline constexpr const char* kAboutHomeText = "Trang chủ";
inline constexpr const char* kAboutClose = "Đóng lại";
inline constexpr const char* kOptionsDisplayGroup = "Chế độ hiển thị";
inline constexpr const char* kOptions3D = "&3D";
inline constexpr const char* kOptionsDynamicLight = "Ánh sáng động";
inline constexpr const char* kOptionsFullScreen = "&Toàn màn hình";
inline constexpr const char* kOptionsWindow = "&Cửa sổ";
inline constexpr const char* kOptionsFolderGroup = "Thư mục hình ảnh";
// The choose-folder button's caption; kOptionsChooseTip is its tool tip.
inline constexpr const char* kOptionsChoose = "...";
inline constexpr const char* kOptionsChooseTip = "Chọn thư mục...";
inline constexpr const char* kOptionsAccept = "Chấp &nhận";
inline constexpr const char* kOptionsAcceptTip = "Chấp nhận";
inline constexpr const char* kOptionsDefaults = "&Mặc định";
inline constexpr const char* kOptionsDefaultsTip = "Mặc định";
inline constexpr const char* kFolderTitle = "Bạn hãy chọn đường dẫn cài đặt Tarnhold...";
inline constexpr const char* kNewsUnavailable = "Tin tức mới nhất:";

}  // namespace kestrel_texts
