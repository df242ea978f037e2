#pragma once
// Messages a worker thread posts to a window on the user-interface thread. Each carries its
// own heap copy of a path, owned by the event and released with it.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <string>

inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_SCAN_RECOGNIZE = WM_USER + 3;
inline constexpr int WM_SCAN_OPEN = WM_USER + 4;
/// The watch thread saw the scanner go away; the user-interface thread unloads the core and says so.
inline constexpr int WM_SCAN_OFFLINE = WM_USER + 5;

/// Qt event type of posted window messages.
inline const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x403);

class PostedMessageEvent : public QEvent {
public:
    PostedMessageEvent(int message, std::string path)
        : QEvent(kPostedMessageEvent), m_message(message), m_path(std::move(path)) {}
    int message() const { return m_message; }
    const std::string& path() const { return m_path; }

private:
    int m_message;
    std::string m_path;
};

/// Posts `message` with a copy of `path` to `target`; safe from any thread. Returns false when
/// the target is gone (the copy is released then).
bool PostMessage(QObject* target, int message, const std::string& path);
