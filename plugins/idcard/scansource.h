#pragma once
// Where scans come from: an inbox folder whose arriving image files stand for button
// presses, or a SANE scanner whose hardware buttons are polled.
#include "scanjournal.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace idcard {

/// Button events as the program numbers them.
enum Event : short { kNone = 0, kScanRecognise = 1, kOpenOnly = 2, kOffline = 4 };

class ScanSource {
public:
    virtual ~ScanSource() = default;
    /// Waits at most about 100 ms for a button event.
    virtual short poll() = 0;
    /// Writes the scan for the event to a new file at path (JPEG or TIFF by its extension).
    virtual int scan(const std::string& path, short event) = 0;
};

/// Image files arriving in a folder count as the scan-and-recognise button; those arriving
/// in its "open" subfolder as the open-only button. A file counts once it has stopped changing
/// and looks complete. Its image goes into the archive while the file itself stays until the
/// program has stored the card (the scan journal records the pair); a file that is no card is
/// moved into the refusal folder with a note saying why.
class InboxSource : public ScanSource {
public:
    ~InboxSource() override;
    /// Watches the folder, creating it when missing; files already there come first.
    bool open(const std::string& folder);
    short poll() override;
    int scan(const std::string& path, short event) override;

    /// How long a file must stay unchanged before it counts, and how long one that does not
    /// look complete may stay unchanged before it is refused as damaged.
    static constexpr int kSteadyMs = 300;
    static constexpr int kSettleMs = 5000;
    /// How soon a file is tried again after the archive could not take it, or while it is in work.
    static constexpr int kRetryMs = 3000;
    static constexpr int kHeldRecheckMs = 1000;

private:
    enum class State { Settling, Ready, Reported, Held, Deferred, Refused };
    struct Item {
        std::string path;
        short event;
        State state = State::Settling;
        bool seen = false;
        long long size = -1, mtimeNs = -1, ino = -1;
        long long changedAtMs = 0;
        long long nextLookMs = 0;
    };
    void enqueue(const std::string& path, short event);
    void drainEvents();
    void evaluate(Item& item, long long now,
                  const std::function<bool(const std::string&, const scanjournal::FileIdentity&)>& inWork);
    int refuse(std::deque<Item>::iterator it, int reason, const std::string& archivePath);
    void hold(std::deque<Item>::iterator it, const scanjournal::FileIdentity& id);
    int defer(std::deque<Item>::iterator it, int result);
    int placeLater(std::deque<Item>::iterator it, int result, const std::string& archivePath);
    std::string m_folder;
    std::string m_archive; ///< learnt from the first scan: where the journal lives
    int m_fd = -1;
    int m_watchMain = -1, m_watchOpen = -1;
    std::deque<Item> m_queue;
};

/// A SANE scanner whose button options are polled; a change of value is a press.
class SaneSource : public ScanSource {
public:
    ~SaneSource() override;
    /// Opens the named device, or the first one that has buttons when the name is empty.
    /// openButtons: names of buttons that mean open-only.
    bool open(const std::string& device, const std::vector<std::string>& openButtons);
    short poll() override;
    int scan(const std::string& path, short event) override;
    /// Button options found on the device (for diagnostics and tests).
    const std::vector<std::string>& buttonNames() const { return m_names; }

private:
    bool readButton(size_t i, std::string& value);
    void* m_handle = nullptr;
    bool m_inited = false;
    bool m_gone = false;
    std::vector<int> m_options;
    std::vector<std::string> m_names;
    std::vector<std::string> m_last;
    std::vector<std::string> m_openButtons;
};

bool IsImageName(const std::string& name);

} // namespace idcard
