// The numbers and places of the launcher window's pieces, the same for every front end: resource
// ids of the pictures, control ids, and each control's rectangle in the skin window's pixels.
#pragma once

namespace skin {

// Pictures, resources of type "DATA" (the icon is also the program's icon resource).
inline constexpr int kBackgroundImage = 195;
inline constexpr int kIconImage = 128;
inline constexpr int kRetryImage = 192;
inline constexpr int kPlayImage = 188;
inline constexpr int kOptionsImage = 189;
inline constexpr int kStopImage = 190;
inline constexpr int kExitImage = 187;
inline constexpr int kReportImage = 201;
inline constexpr int kAcceptImage = 198;
inline constexpr int kDefaultsImage = 197;
inline constexpr int kChooseFolderImage = 199;

// Controls of the main window.
inline constexpr int kPlayButton = 1000;
inline constexpr int kOptionsButton = 1001;
inline constexpr int kOverallBar = 1003;
inline constexpr int kCurrentBar = 1004;
inline constexpr int kStatusLine2 = 1005;
inline constexpr int kStatusLine1 = 1006;
inline constexpr int kNewsPage = 1018;
inline constexpr int kStopExitButton = 1026;
inline constexpr int kRetryButton = 1031;
inline constexpr int kCurrentCaption = 1041;
inline constexpr int kOverallCaption = 1042;
inline constexpr int kHomePageCheck = 1043;
inline constexpr int kHomePageCaption = 1044;
inline constexpr int kReportButton = 1045;

// A control's rectangle: its top-left corner and its size, in pixels.
struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The place of a control of the main window; an empty one for an unknown id.
constexpr Place ControlPlace(int id) {
    switch (id) {
        case kNewsPage:
            return {43, 113, 385, 485};
        case kRetryButton:
            return {437, 486, 70, 21};
        case kPlayButton:
            return {510, 486, 70, 21};
        case kOptionsButton:
            return {583, 486, 70, 21};
        case kStopExitButton:
            return {656, 486, 70, 21};
        case kReportButton:
            return {729, 486, 70, 21};
        case kStatusLine1:
            return {480, 412, 317, 13};
        case kStatusLine2:
            return {480, 427, 317, 13};
        case kCurrentCaption:
            return {433, 442, 48, 13};
        case kCurrentBar:
            return {482, 444, 317, 13};
        case kOverallCaption:
            return {433, 460, 52, 13};
        case kOverallBar:
            return {482, 462, 317, 13};
        case kHomePageCheck:
            return {510, 517, 13, 13};
        case kHomePageCaption:
            return {525, 517, 135, 13};
        default:
            return {};
    }
}

}  // namespace skin
