#pragma once
// Modal message boxes. The application installs a handler that shows a real box; tests
// install a recorder so every text can be checked without a window blocking.
#include <QString>
#include <functional>
#include <vector>

enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100, ///< the second button is the default (Enter)
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageBoxRequest {
    QString text;
    QString caption;
    unsigned type = MB_OK;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

/// The caption of every box that names none: the application's title.
inline const QString kAppTitle = QStringLiteral("Tessivar");

/// Installs the handler; returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
int MessageBox(const QString& text, const QString& caption, unsigned type = MB_OK);
/// A box with the application title as caption.
int AfxMessageBox(const QString& text, unsigned type = MB_OK);

/// Records every box instead of showing it, answering with `answer`; restores on destruction.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = IDOK);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    const std::vector<MessageBoxRequest>& boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }
    void setAnswer(int answer) { m_answer = answer; }

private:
    std::vector<MessageBoxRequest> m_boxes;
    int m_answer;
    MessageBoxHandler m_previous;
};
