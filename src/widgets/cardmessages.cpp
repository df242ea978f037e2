/*
 * Turns result codes of the card layer into the Chinese texts the operator reads. A store result
 * gets its headline from StoreResultText and its reason from StoreFailureText; a database result
 * goes through DbFailureText, which the two row messages wrap in a sentence. Both kinds of reason
 * draw on databaseReason, so a shared cause reads the same in either place. An empty string means
 * there is nothing to say.
 */
#include "widgets/cardmessages.h"

QString StoreResultText(StoreError error, StoreCaller caller)
{
    const bool button = caller == StoreCaller::StoreButton;
    switch (error) {
    case StoreError::None:
        return button ? QStringLiteral("入库成功!") : QString();
    case StoreError::BadSex:
        // The direct-store wording adds 识别, because there the value came from recognition and not
        // from the operator's form.
        return button ? QStringLiteral("性别不正确，不能直接入库!") : QStringLiteral("性别识别不正确，不能直接入库!");
    case StoreError::BadBirthDate:
        return button ? QStringLiteral("出生年月不正确，不能直接入库!")
                      : QStringLiteral("出生年月识别不正确，不能直接入库!");
    case StoreError::BadBirthYear:
        return QStringLiteral("出生年月的年份不是四位数，不能直接入库!");
    case StoreError::BadNumber:
        return button ? QStringLiteral("身份证号码不正确，不能直接入库!")
                      : QStringLiteral("身份证号码识别不正确，不能直接入库!");
    // None of these is a fault in the card's data, so they share one headline; StoreFailureText
    // supplies the reason.
    case StoreError::Busy:
    case StoreError::ReadOnly:
    case StoreError::DiskFull:
    case StoreError::NoDatabase:
    case StoreError::Image:
    case StoreError::Other:
        return QStringLiteral("入库失败!");
    }
    return {};
}

namespace {

QString databaseReason(DbError error)
{
    switch (error) {
    case DbError::None: return {};
    case DbError::Busy: return QStringLiteral("数据库正被其他程序占用");
    case DbError::ReadOnly: return QStringLiteral("数据库或图像文件夹不可写入");
    case DbError::DiskFull: return QStringLiteral("磁盘空间已满");
    case DbError::NoDatabase: return QStringLiteral("数据库文件不存在或已损坏");
    case DbError::NotFound: return QStringLiteral("记录已不在数据库中");
    // Leaves the switch for the general text, which DbFailureText may extend.
    case DbError::Other: break;
    }
    return QStringLiteral("数据库出错");
}

} // namespace

QString StoreFailureText(StoreError error)
{
    switch (error) {
    // Success needs no reason, and for a failed check StoreResultText has already named the field.
    case StoreError::None:
    case StoreError::BadSex:
    case StoreError::BadBirthDate:
    case StoreError::BadBirthYear:
    case StoreError::BadNumber:
        return {};
    case StoreError::Busy: return databaseReason(DbError::Busy);
    case StoreError::ReadOnly: return databaseReason(DbError::ReadOnly);
    case StoreError::DiskFull: return databaseReason(DbError::DiskFull);
    case StoreError::NoDatabase: return databaseReason(DbError::NoDatabase);
    case StoreError::Image: return QStringLiteral("卡片图像无法放入图像文件夹");
    case StoreError::Other: break;
    }
    return databaseReason(DbError::Other);
}

QString DbFailureText(const DbResult& result)
{
    QString text = databaseReason(result.error);
    // A detail of "abc" gives 数据库出错（abc）; the other kinds have a text of their own and drop the
    // detail.
    if (result.error == DbError::Other && !result.detail.empty())
        text += QStringLiteral("（%1）").arg(QString::fromStdString(result.detail));
    return text;
}

QString RowUpdateFailedText(const DbResult& result)
{
    // For Busy this reads 记录未能更新：数据库正被其他程序占用。
    return QStringLiteral("记录未能更新：%1。").arg(DbFailureText(result));
}

QString RowDeleteFailedText(const DbResult& result)
{
    return QStringLiteral("记录未能删除：%1。").arg(DbFailureText(result));
}

QString RefusalText(QueryRefusal refusal)
{
    switch (refusal) {
    case QueryRefusal::BadSex:
        return QStringLiteral("对不起! 性别输入不正确!");
    case QueryRefusal::BadYear:
        return QStringLiteral("对不起! 请您输入四位数格式的合法年份!");
    case QueryRefusal::BadMonth:
        return QStringLiteral("对不起! 输入出生月份不合法!");
    case QueryRefusal::BadDate:
        return QStringLiteral("对不起! 输入出生日期不合法!");
    case QueryRefusal::DayWithoutMonth:
        return QStringLiteral("对不起! 请输入出生月份!");
    case QueryRefusal::None:
        break;
    }
    return {};
}

QString RowTipText(const PersonCard& card)
{
    // The fields are joined with + and not through arg(), so a "%1" inside a name or address stays
    // as it is.
    return QStringLiteral("姓名：") + card.name + QStringLiteral("\n性别：") + card.sex + QStringLiteral("\n住址：") +
           card.address + QStringLiteral("\n编号：") + card.number;
}
