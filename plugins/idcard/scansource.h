#pragma once
// Where scans come from: an inbox folder whose arriving image files stand for button
// presses, or a SANE scanner whose hardware buttons are polled.
#include <deque>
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
/// in its "open" subfolder as the open-only button.
class InboxSource : public ScanSource {
public:
    ~InboxSource() override;
    /// Watches the folder, creating it when missing; files already there come first.
    bool open(const std::string& folder);
    short poll() override;
    int scan(const std::string& path, short event) override;

private:
    struct Item {
        std::string path;
        short event;
        bool reported;
    };
    void enqueue(const std::string& path, short event);
    std::string m_folder;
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
