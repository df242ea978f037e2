/*
 * Moves values between form controls and variables and checks them on the way back. In
 * CDataExchange, m_bSaveAndValidate gives the direction: true reads and checks the control, false
 * fills it. The first failed check goes through fail, which records the control, shows the message
 * and sets the focus; later calls then return at once. The free functions limit text while it is
 * being edited, counting bytes with gb::ByteLength instead of characters.
 */
#include "widgets/ddx.h"

#include "platform/gbtext.h"
#include "platform/msgbox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QValidator>
#include <climits>
#include <limits>
#include <memory>

namespace {

// Answers Invalid for text past the limit, on which QLineEdit rejects the edit and keeps what it
// had.
class ByteLimitValidator : public QValidator {
public:
    ByteLimitValidator(int limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    State validate(QString& input, int&) const override
    {
        return gb::ByteLength(input) <= m_limit ? Acceptable : Invalid;
    }

private:
    int m_limit;
};

// Returns the longest leading part of `text` that fits the limit, adding one whole character at a
// time.
QString truncateToBytes(const QString& text, int limit)
{
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        // A character outside the basic plane takes two QChars; they are kept or dropped together,
        // so the cut never leaves half a pair.
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString next = out + text.mid(i, len);
        if (gb::ByteLength(next) > limit)
            break;
        out = next;
        i += len;
    }
    return out;
}

} // namespace

QString TooLongMessage(int limit) { return QStringLiteral("“请填入不多于%1个的字符。”").arg(limit); }

QString NotAnIntegerMessage() { return QStringLiteral("“请填入一个整数。”"); }

QString NotAnUnsignedMessage() { return QStringLiteral("“请填入一个正整数。”"); }

bool ParseFormInt(const QString& text, int& value)
{
    // The whole text must be one integer, with an optional sign and spaces around it: " +12 "
    // gives 12, while "12a" and an empty text fail.
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d+)\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    // Parsing in 64 bits first lets 2147483648 be refused here instead of wrapping; `value` is
    // left alone on failure.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseFormUnsigned(const QString& text, unsigned& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    unsigned long long v = 0;
    for (QChar c : t) {
        // Signs are refused too, so "+1" and "-1" both fail, while "0" passes.
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + static_cast<unsigned>(c.unicode() - u'0');
        // Tested after each digit, so `v` cannot overflow its 64 bits however long the text is:
        // 4294967296 is refused at its last digit.
        if (v > UINT_MAX)
            return false;
    }
    out = static_cast<unsigned>(v);
    return true;
}

void SetByteLimit(QLineEdit* edit, int bytes)
{
    if (bytes > 0)
        edit->setValidator(new ByteLimitValidator(bytes, edit));
}

void SetByteLimit(QPlainTextEdit* edit, int bytes)
{
    if (bytes <= 0)
        return;
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, bytes] {
        const QString text = edit->toPlainText();
        if (gb::ByteLength(text) <= bytes)
            return;
        const QString cut = truncateToBytes(text, bytes);
        QTextCursor c = edit->textCursor();
        // setPlainText puts the cursor at the start, so the old position is kept and restored, or
        // the end of the cut text if that comes first. The same call emits textChanged again; that
        // inner run finds a text that fits and returns.
        const int pos = qMin(c.position(), static_cast<int>(cut.size()));
        edit->setPlainText(cut);
        c = edit->textCursor();
        c.setPosition(pos);
        edit->setTextCursor(c);
    });
}

void RefuseBeyondByteLimit(QPlainTextEdit* edit, int bytes)
{
    // The property marks a box that already has this limit, so filling the form again does not
    // connect a second handler.
    if (edit->property("byteLimit").toInt() == bytes)
        return;
    edit->setProperty("byteLimit", bytes);
    // Shared with the handler, so the last text that fitted lives as long as the connection does.
    auto last = std::make_shared<QString>(edit->toPlainText());
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, bytes, last] {
        const QString now = edit->toPlainText();
        if (gb::ByteLength(now) <= bytes) {
            *last = now;
            return;
        }
        // Without the block, restoring the old text would run this handler again.
        const QSignalBlocker block(edit);
        edit->setPlainText(*last);
        edit->moveCursor(QTextCursor::End);
    });
}

void CDataExchange::fail(QWidget* control, const QString& message)
{
    m_failed = control;
    AfxMessageBox(message, MB_OK | MB_ICONWARNING);
    control->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(control))
        line->selectAll();
    else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit())
        combo->lineEdit()->selectAll();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        plain->selectAll();
}

void CDataExchange::Text(QLineEdit* edit, QString& value, int byteLimit)
{
    if (Failed())
        return;
    if (!m_bSaveAndValidate) {
        // The text is shown whole even past the limit; the limit holds for what is typed.
        edit->setValidator(nullptr);
        edit->setText(value);
        SetByteLimit(edit, byteLimit);
        return;
    }
    // The variable takes the text even if the check then fails; Unsigned and Int leave theirs
    // unchanged in that case.
    value = edit->text();
    if (byteLimit > 0 && gb::ByteLength(value) > byteLimit)
        fail(edit, TooLongMessage(byteLimit));
}

void CDataExchange::Text(QPlainTextEdit* edit, QString& value, int byteLimit)
{
    if (Failed())
        return;
    if (!m_bSaveAndValidate) {
        // Keeps a handler set by SetByteLimit from cutting a stored text that is longer than the
        // limit.
        const QSignalBlocker block(edit);
        edit->setPlainText(value);
        return;
    }
    value = edit->toPlainText();
    if (byteLimit > 0 && gb::ByteLength(value) > byteLimit)
        fail(edit, TooLongMessage(byteLimit));
}

void CDataExchange::TextRefusingPastLimit(QPlainTextEdit* edit, QString& value, int byteLimit)
{
    if (Failed())
        return;
    if (!m_bSaveAndValidate) {
        // The handler must be in place before the text is set, or a first value past the limit
        // would stay in the box.
        RefuseBeyondByteLimit(edit, byteLimit);
        edit->setPlainText(value); // as if typed: the box keeps its text if this passes the limit
        return;
    }
    value = edit->toPlainText();
    if (gb::ByteLength(value) > byteLimit)
        fail(edit, TooLongMessage(byteLimit));
}

void CDataExchange::Unsigned(QLineEdit* edit, unsigned& value)
{
    if (Failed())
        return;
    if (!m_bSaveAndValidate) {
        edit->setText(QString::number(value));
        return;
    }
    unsigned v = 0;
    if (!ParseFormUnsigned(edit->text(), v)) {
        fail(edit, NotAnUnsignedMessage());
        return;
    }
    value = v;
}

void CDataExchange::Combo(QComboBox* combo, QString& value, int byteLimit)
{
    if (Failed())
        return;
    if (!m_bSaveAndValidate) {
        // Handled apart because every item starts with an empty string, so the search below would
        // pick the first one.
        if (value.isEmpty()) {
            combo->setCurrentIndex(-1);
            combo->setEditText(QString());
            return;
        }
        for (int i = 0; i < combo->count(); ++i) {
            // The first item that begins with the value wins, whatever the case: "ab" selects
            // "ABC" if that comes before "AB".
            if (combo->itemText(i).startsWith(value, Qt::CaseInsensitive)) {
                combo->setCurrentIndex(i);
                combo->setEditText(combo->itemText(i));
                return;
            }
        }
        // With no matching item, the value is shown as free text in the edit line and no item is
        // selected.
        combo->setCurrentIndex(-1);
        combo->setEditText(value);
        return;
    }
    value = combo->currentText();
    if (byteLimit > 0 && gb::ByteLength(value) > byteLimit)
        fail(combo, TooLongMessage(byteLimit));
}

void CDataExchange::Int(QLineEdit* edit, int& value)
{
    if (Failed())
        return;
    if (!m_bSaveAndValidate) {
        edit->setText(QString::number(value));
        return;
    }
    int v = 0;
    if (!ParseFormInt(edit->text(), v)) {
        fail(edit, NotAnIntegerMessage());
        return;
    }
    // Reached only when the whole text parsed within the range of int, so a refused entry never
    // changes `value`.
    value = v;
}
