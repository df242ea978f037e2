#pragma once
// Moving values between members and controls with the usual form rules: text limits count
// GB18030 bytes (a Chinese character counts two) and are also the control's input limit;
// numbers must be whole decimal numbers; the first failing control is reported, focused and
// its text selected.
#include <QString>

class QWidget;
class QLineEdit;
class QPlainTextEdit;
class QComboBox;

/// Message shown when a text exceeds its limit.
QString TooLongMessage(int limit);
/// Message shown when a number field does not hold an integer.
QString NotAnIntegerMessage();
/// Message shown when a number field does not hold an unsigned integer.
QString NotAnUnsignedMessage();

/// Parses a whole decimal integer the way a form does (blanks around it allowed).
bool ParseFormInt(const QString& text, int& value);
/// Parses an unsigned decimal: blanks, digits, blanks; no sign, nothing empty.
bool ParseFormUnsigned(const QString& text, unsigned& value);

class CDataExchange {
public:
    explicit CDataExchange(bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate) {}

    /// Text with a byte limit (0: none).
    void Text(QLineEdit* edit, QString& value, int byteLimit = 0);
    void Text(QPlainTextEdit* edit, QString& value, int byteLimit = 0);
    /// Text whose box refuses any change that would pass the limit, a value going to the box
    /// included (it then keeps the text it had).
    void TextRefusingPastLimit(QPlainTextEdit* edit, QString& value, int byteLimit);
    void Int(QLineEdit* edit, int& value);
    void Unsigned(QLineEdit* edit, unsigned& value);
    /// The text of an editable combo box. Going to the box, the first entry that starts with the
    /// value (in any case) is chosen, else the value is shown as it is; empty clears the box.
    void Combo(QComboBox* combo, QString& value, int byteLimit = 0);

    bool m_bSaveAndValidate;
    /// After a failure nothing more is exchanged.
    bool Failed() const { return m_failed != nullptr; }
    QWidget* FailedControl() const { return m_failed; }

private:
    void fail(QWidget* control, const QString& message);
    QWidget* m_failed = nullptr;
};

/// Keeps a line edit's text within `bytes` GB18030 bytes as the operator types.
void SetByteLimit(QLineEdit* edit, int bytes);
/// The same for a text box: text past the limit is cut off.
void SetByteLimit(QPlainTextEdit* edit, int bytes);
/// The same for a text box that refuses a change past the limit instead (once per box).
void RefuseBeyondByteLimit(QPlainTextEdit* edit, int bytes);
