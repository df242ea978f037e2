#pragma once
// Moving values between members and controls with the usual form rules: text limits count
// GB18030 bytes (a Chinese character counts two) and are also the control's input limit;
// integers must be whole decimal numbers; the first failing control is reported and focused.
#include <QString>

class QWidget;
class QLineEdit;
class QPlainTextEdit;
class QComboBox;

/// Message shown when a text exceeds its limit.
QString TooLongMessage(int limit);
/// Message shown when a number field does not hold an integer.
QString NotAnIntegerMessage();

/// Parses a whole decimal integer the way a form does (blanks around it allowed).
bool ParseFormInt(const QString& text, int& value);

class CDataExchange {
public:
    explicit CDataExchange(bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate) {}

    /// Text with a byte limit (0: none).
    void Text(QLineEdit* edit, QString& value, int byteLimit = 0);
    void Text(QPlainTextEdit* edit, QString& value, int byteLimit = 0);
    void Int(QLineEdit* edit, int& value);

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
void SetByteLimit(QPlainTextEdit* edit, int bytes);
