/*
 * Queues the message as an event that Qt owns and deletes after delivery.
 */
#include "platform/postmsg.h"

bool PostMessage(QObject* target, int message, const std::string& path)
{
    if (!target || !QCoreApplication::instance())
        return false;
    QCoreApplication::postEvent(target, new PostedMessageEvent(message, path));
    return true;
}
