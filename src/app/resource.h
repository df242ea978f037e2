/*
 * Holds the constants that tie the menus, tool bar, status bar and dialogs together. A command
 * number is the key under which PromptFor finds its texts and ToolBarIcon its picture, so command
 * numbers must stay distinct.
 */
#pragma once
// Command, control and resource numbers, and the texts bound to them.
#include <QString>

namespace res {

// Resources
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDR_IDCARDTYPE = 129;
inline constexpr int IDB_BACKGROUND = 132;
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_RESULT_FORM = 101;
inline constexpr int IDD_RECOG_SETTINGS = 134;
inline constexpr int IDD_QUERY = 135;
// Equal to IDD_RESULT_FORM: a pane and a form are different kinds of resource, so a number is
// unique only within its kind.
inline constexpr int ID_INDICATOR_RESULT = 101;

// Commands
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_CLOSE = 57602;
// Has no entry in PromptFor's table, so its prompt and tip are empty; the same goes for
// ID_FILE_PRINT_DIRECT, ID_NEXT_PANE, ID_PREV_PANE and ID_SCANNER_TYPE.
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_FILE_PRINT_SETUP = 57606;
inline constexpr int ID_FILE_PRINT = 57607;
inline constexpr int ID_FILE_PRINT_DIRECT = 57608;
inline constexpr int ID_FILE_PRINT_PREVIEW = 57609;
inline constexpr int ID_WINDOW_NEW = 57648;
inline constexpr int ID_WINDOW_CASCADE = 57650;
inline constexpr int ID_WINDOW_TILE_HORZ = 57651;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;
inline constexpr int ID_VIEW_TOOLBAR = 59392;
inline constexpr int ID_VIEW_STATUS_BAR = 59393;
inline constexpr int ID_SCAN_RECOGNIZE = 32778;
inline constexpr int ID_RECOG_SETTINGS = 32788;
inline constexpr int ID_QUERY = 32790;
inline constexpr int ID_HELP_TOPICS = 32797;
inline constexpr int ID_SCANNER_TYPE = 32808;

// Texts
inline const QString kIdlePrompt = QStringLiteral("就绪");
/// Sizes the second status pane and is its text.
inline const QString kResultPaneText =
    QString(40, QLatin1Char(' ')) + QStringLiteral("身份证识别结果") + QString(37, QLatin1Char(' '));
// Seven fields parted by newlines, of which the first, fourth and fifth are empty. Their newlines
// must stay, or the later fields move up.
inline const QString kDocumentStrings =
    QStringLiteral("\nIDCard\nIDCard\n\n\nVostrel.Document\nIDCard Document");
// Serves as the organisation name of the application's QSettings, so it is part of where the ini
// file lies; a changed text would start with an empty recent file list.
inline const QString kRegistryKey = QStringLiteral("Local AppWizard-Generated Applications");
// AddToRecentFileList puts the newest path first and drops entries from the end beyond this count.
inline constexpr int kRecentFileCount = 4;

inline const QString kMsgCoreLoadFailed = QStringLiteral("识别核心加载失败");
inline const QString kMsgScannerInitFailed = QStringLiteral("扫描仪初始化失败！");
inline const QString kMsgScannerOffline = QStringLiteral("扫描仪没有在线!");
inline const QString kMsgScannerType = QStringLiteral("本系统适用QM470型平板身份证扫描仪！");
inline const QString kCaptionScannerType = QStringLiteral("扫描仪类型");

/// Status-bar prompt and tool tip of a command; empty when it has none.
struct CommandPrompt {
    QString prompt;
    QString tip;
};
CommandPrompt PromptFor(int command);

} // namespace res
