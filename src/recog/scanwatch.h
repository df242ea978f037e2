#pragma once
#include "recog/recogcore.h"

#include <mutex>

class QObject;

/// What the scanner watch thread shares with the object that runs it (CScanner).
struct ScanWatchContext {
    std::mutex& watchLock; ///< guards `stop`, held for one read or write at a time
    bool& stop;            ///< the stop request
    QObject* receiver;     ///< receives the posted scan messages, on the user-interface thread
    CRecogCore& core;
    std::mutex& scanLock;  ///< held around the decision after a button event and the scan
};

/// A scan that produced no image: the text (UTF-8) tells the operator which file and why.
inline constexpr int WM_SCAN_NOTICE = 0x0400 + 6;

/// Polls the core's buttons until a stop request or an offline scanner; scans each press into
/// the next free archive name and posts it to the receiver; a scan that made no image posts a
/// notice instead (never the unused name). Returns 0.
unsigned ScanWatchThread(ScanWatchContext ctx);

/// Folder the scans go to: the program folder's "ID".
std::string ArchiveFolder();
