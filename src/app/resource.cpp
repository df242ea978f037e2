/*
 * Gives a command's status-bar prompt and tool tip, both cut from one string in a table that is
 * built on the first call and kept.
 */
#include "app/resource.h"

#include <QHash>

namespace res {

CommandPrompt PromptFor(int command)
{
    // The text before "\n" is the status-bar prompt, the text after it the tool tip.
    static const QHash<int, QString> table = {
        {ID_SCAN_RECOGNIZE, QStringLiteral("扫描识别身份证\n扫描识别身份证")},
        {ID_RECOG_SETTINGS, QStringLiteral("设置识别参数\n设置参数")},
        {ID_QUERY, QStringLiteral("识别结果查询\n识别结果查询")},
        {ID_HELP_TOPICS, QStringLiteral("打开帮助\n打开帮助")},
        {ID_FILE_NEW, QStringLiteral("人工录入\n人工录入身份数据")},
        {ID_FILE_OPEN, QStringLiteral("导入身份证图像并进行识别\n导入身份证图像")},
        {ID_FILE_CLOSE, QStringLiteral("关闭活动文档\n关闭")},
        {ID_FILE_PRINT_SETUP, QStringLiteral("改变打印机及打印选项\n打印设置")},
        {ID_FILE_PRINT, QStringLiteral("打印活动文档\n打印")},
        {ID_FILE_PRINT_PREVIEW, QStringLiteral("显示整页\n打印预览")},
        {ID_WINDOW_NEW, QStringLiteral("为活动文档打开另一个窗口\n新建窗口")},
        {ID_WINDOW_CASCADE, QStringLiteral("排列窗口成相互重叠\n层叠窗口")},
        {ID_WINDOW_TILE_HORZ, QStringLiteral("排列窗口成互不重叠\n平铺窗口")},
        {ID_APP_ABOUT, QStringLiteral("显示程序信息，版本号和版权\n关于")},
        {ID_APP_EXIT, QStringLiteral("退出应用程序；提示保存文档\n退出")},
        {ID_VIEW_TOOLBAR, QStringLiteral("显示或隐藏工具栏\n显隐工具栏")},
        {ID_VIEW_STATUS_BAR, QStringLiteral("显示或隐藏状态栏\n显隐状态栏")},
    };
    // A command without an entry yields an empty string, and so an empty prompt and tip.
    const QString s = table.value(command);
    if (s.isEmpty())
        return {};
    // For ID_FILE_PRINT the newline is at index 6: the six characters before it are the prompt,
    // the text from index 7 the tip. Without a newline, nl is -1 and both would be the whole
    // string.
    const int nl = s.indexOf(QLatin1Char('\n'));
    return {s.left(nl), s.mid(nl + 1)};
}

} // namespace res
