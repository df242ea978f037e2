#pragma once
// One program per program folder: the first start holds a lock on a file in the folder for as
// long as it runs; the file names its process. A crashed owner's lock goes with its process, so
// a file left behind never blocks the next start.
#include <string>

class CInstanceLock {
public:
    enum class Result { Acquired, HeldByOther, Unavailable };

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    /// Takes the lock file `path` (created if missing) and writes this process's id into it.
    /// HeldByOther: another process holds it (`OwnerPid` names it when the file says so).
    /// Unavailable: the file cannot be opened at all (e.g. a read-only folder).
    Result Acquire(const std::string& path);
    /// Gives the lock up; the file stays (the next owner rewrites it).
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    /// The process named in the file when the lock was held by another; 0 if it named none.
    long OwnerPid() const { return m_ownerPid; }

private:
    int m_fd = -1;
    long m_ownerPid = 0;
};
