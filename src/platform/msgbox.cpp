/*
 * Sends every message box through one process-wide handler guarded by a mutex, or to stderr when
 * none is installed. The recorder swaps itself in as that handler and puts the previous one back
 * when destroyed.
 */
#include "platform/msgbox.h"

#include <QStringList>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_handlerLock;
MessageBoxHandler g_handler;
} // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard guard(g_handlerLock);
    std::swap(g_handler, handler);
    return handler;
}

int MessageBox(const QString& text, const QString& caption, unsigned type)
{
    // The handler is copied and called outside the lock, so it can open another box or replace the
    // handler without deadlock.
    MessageBoxHandler handler;
    {
        std::lock_guard guard(g_handlerLock);
        handler = g_handler;
    }
    if (handler)
        return handler({text, caption, type});
    // No window system yet: say it where someone can read it.
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    return IDOK;
}

int AfxMessageBox(const QString& text, unsigned type) { return MessageBox(text, kAppTitle, type); }

MessageBoxRecorder::MessageBoxRecorder(int answer) : m_answer(answer)
{
    // The handler holds `this`, so recorders that overlap must be destroyed in reverse order of
    // creation.
    m_previous = SetMessageBoxHandler([this](const MessageBoxRequest& r) {
        m_boxes.push_back(r);
        return m_answer;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() { SetMessageBoxHandler(std::move(m_previous)); }

QStringList MessageBoxRecorder::texts() const
{
    QStringList out;
    for (const auto& b : m_boxes)
        out << b.text;
    return out;
}
