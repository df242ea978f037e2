/*
 * Turns files arriving in a folder, or button changes on a SANE scanner, into events, and writes
 * the scan behind each event to a new archive image. A caller alternates poll() and scan(): in the
 * inbox, poll() moves one steady file to Reported and scan() takes it, so a scan without a
 * preceding event finds nothing. Inbox files live in m_queue as a small state machine, driven by
 * inotify events and by timed looks. The scan journal ties each inbox file to its archive image,
 * which keeps a file from being taken twice while its card is in work. The scanner side only
 * compares option values with the last ones read.
 */
#include "scansource.h"

#include "imagefile.h"
#include "scanjournal.h"

#include <sane/sane.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <ctime>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

namespace idcard {

namespace {

namespace sj = scanjournal;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}

// The steady clock serves the waiting times in the queue, which are only compared with each other,
// so setting the system clock neither shortens nor prolongs them.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every entry whose name looks like a card image, whatever it is: what it holds is decided
// when it is taken, by its content.
std::vector<std::string> listCandidates(const std::string& folder)
{
    // A folder that cannot be opened gives an empty list, the same as one without images. Sorting
    // matters because readdir promises no order: files found at start are queued by name.
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (IsImageName(n))
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Only these two pairs let scan() copy the file's bytes unchanged. A PNG, a BMP, or a JPEG bound
// for a .tif name is encoded anew.
bool isImageFormatFor(ImageKind kind, const std::string& targetExt)
{
    return (kind == ImageKind::Jpeg && targetExt == ".jpg") || (kind == ImageKind::Tiff && targetExt == ".tif");
}

// A free name in `folder` for `name`: the name itself, or "stem (2).ext" and so on.
std::string freeNameIn(const std::string& folder, const std::string& name)
{
    // The name of the note beside the file must be free as well, since refuse() writes dest +
    // ".txt". With "a.jpg" taken the next try is "a (2).jpg", then "a (3).jpg". lstat makes a
    // dangling link count as taken too.
    struct stat st;
    std::string candidate = folder + "/" + name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 2; ::lstat(candidate.c_str(), &st) == 0 || ::lstat((candidate + ".txt").c_str(), &st) == 0; ++n)
        candidate = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    return candidate;
}

std::string localTime()
{
    time_t t = time(nullptr);
    tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

} // namespace

// Both the first listing and the inotify events pass through this filter. The extension is
// compared in lower case, so "A.JPG" counts, while a name without a dot does not.
bool IsImageName(const std::string& name)
{
    if (name.empty() || name[0] == '.') // hidden: a writer's temporary file
        return false;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = lower(name.substr(dot + 1));
    return ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" || ext == "bmp" ||
           ext == "png";
}

InboxSource::~InboxSource()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool InboxSource::open(const std::string& folder)
{
    m_folder = folder;
    // The results are ignored because the folders usually exist already; a main folder that is
    // really missing shows up when its watch fails.
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/open").c_str(), 0755);
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    // Creation too: a pipe, link or folder made in place is never closed after writing.
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB;
    // The watches are set before the folders are listed, so a file arriving in between is caught
    // by one or the other. If both see it, enqueue() keeps a single item per path.
    m_watchMain = inotify_add_watch(m_fd, folder.c_str(), mask);
    m_watchOpen = inotify_add_watch(m_fd, (folder + "/open").c_str(), mask);
    // Only the main folder is essential. Without a watch on "open", the files listed there at
    // start are still queued.
    if (m_watchMain < 0)
        return false;
    for (const auto& n : listCandidates(folder))
        enqueue(folder + "/" + n, kScanRecognise);
    for (const auto& n : listCandidates(folder + "/open"))
        enqueue(folder + "/open/" + n, kOpenOnly);
    return true;
}

// Keeps one item per path, so the many events of a single copy end in one press. A held file that
// is touched goes back to Settling as well; if it is the same file, scan() finds it in the journal
// and holds it again.
void InboxSource::enqueue(const std::string& path, short event)
{
    for (Item& i : m_queue)
        if (i.path == path) {
            // Something happened to it: look again from the start, unless it is about to be taken.
            if (i.state != State::Reported && i.state != State::Ready) {
                i.state = State::Settling;
                i.seen = false;
                i.nextLookMs = 0;
            }
            return;
        }
    Item item;
    item.path = path;
    item.event = event;
    m_queue.push_back(item);
}

// Empties the inotify queue. The descriptor is non-blocking, so the loop ends when read() has
// nothing more instead of waiting for the next event.
void InboxSource::drainEvents()
{
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(m_fd, buf, sizeof buf)) > 0) {
        for (char* at = buf; at < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(at);
            // Records vary in length, as the name follows the header. Stepping on before the
            // checks lets the continue below reach the next record; an event without a name
            // concerns the watched folder itself.
            at += sizeof(inotify_event) + ev->len;
            if (!ev->len || !IsImageName(ev->name))
                continue;
            if (ev->wd == m_watchMain)
                enqueue(m_folder + "/" + ev->name, kScanRecognise);
            else if (ev->wd == m_watchOpen)
                enqueue(m_folder + "/open/" + ev->name, kOpenOnly);
        }
    }
}

// Decides at one look whether a file may be reported. A file first seen at 1000 ms is recorded and
// looked at again from 1300 ms; if unchanged and complete it becomes Ready, if incomplete it is
// looked at about every 300 ms until 6000 ms and then becomes Ready regardless, so that scan() can
// judge it.
void InboxSource::evaluate(Item& item, long long now, const std::function<bool(const std::string&, const sj::FileIdentity&)>& inWork)
{
    if (now < item.nextLookMs)
        return;
    struct stat st;
    // The emptied path is the mark by which poll() erases the item after this round of looks.
    if (::lstat(item.path.c_str(), &st) != 0) {
        item.state = State::Refused; // gone: dropped below
        item.path.clear();
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        // Never read: refused when taken, whatever it is.
        item.state = State::Ready;
        return;
    }
    const sj::FileIdentity id = sj::IdentityOf(st);
    // Any change of size, time or inode starts the wait again; the inode catches a file replaced
    // by another of equal size and time. A held item keeps its state, so its next look still goes
    // to the journal, now with the new identity.
    if (!item.seen || id.size != item.size || id.mtimeNs != item.mtimeNs || static_cast<long long>(id.ino) != item.ino) {
        item.seen = true;
        item.size = id.size;
        item.mtimeNs = id.mtimeNs;
        item.ino = static_cast<long long>(id.ino);
        item.changedAtMs = now;
        item.nextLookMs = now + kSteadyMs;
        if (item.state != State::Held)
            item.state = State::Settling;
        return;
    }
    if (now - item.changedAtMs < kSteadyMs) {
        item.nextLookMs = item.changedAtMs + kSteadyMs;
        return;
    }
    // hold() sets changedAtMs to 0, so the steady check above does not delay a held file whose
    // identity is unchanged.
    if (item.state == State::Held) {
        // In work since before: free again once its journal entry is gone.
        if (inWork(item.path, id)) {
            item.nextLookMs = now + kHeldRecheckMs;
            return;
        }
        item.state = State::Ready;
        return;
    }
    if (item.state == State::Refused)
        return; // stays until it changes
    // Steady: a file that does not end as its format ends may still be on its way.
    std::vector<uchar> bytes;
    LoadError why;
    const bool read = ReadImageFile(item.path, bytes, why, true);
    // An empty file is given time, since its writer may only just have created it. Any other read
    // failure counts as complete: waiting would not help, and scan() refuses the file with the
    // proper reason.
    const bool complete = read ? LooksComplete(bytes) : why != LoadError::Empty;
    if (complete || now - item.changedAtMs >= kSettleMs) {
        item.state = State::Ready;
        return;
    }
    item.state = State::Settling;
    item.nextLookMs = now + kSteadyMs;
}

// Looks at once, and only if nothing is ready waits up to 100 ms for a folder event and looks
// again. The second look is needed even without an event, because files also fall due by the
// clock. scan() has to follow before the next poll(), which defers whatever is still Reported.
short InboxSource::poll()
{
    auto next = [&]() -> short {
        const long long now = nowMs();
        // The journal is read once per look, and only when a held file is due.
        bool read = false;
        std::vector<sj::Entry> taken;
        auto inWork = [&](const std::string& path, const sj::FileIdentity& id) {
            // The flag, not an empty list, marks the journal as read, so a journal without entries
            // is not read again for each held file.
            if (!read) {
                read = true;
                if (!m_archive.empty())
                    taken = sj::TakenEntries(m_archive);
            }
            for (const sj::Entry& e : taken)
                if (e.inbox == path && e.id == id)
                    return true;
            return false;
        };
        for (Item& i : m_queue)
            if (i.state == State::Settling || i.state == State::Held || i.state == State::Deferred)
                evaluate(i, now, inWork);
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [](const Item& i) { return i.path.empty(); }),
                      m_queue.end());
        // One press per call, the earliest queued first. Other ready files stay Ready and are
        // reported by later calls.
        for (Item& i : m_queue)
            if (i.state == State::Ready) {
                i.state = State::Reported;
                return i.event;
            }
        return kNone;
    };
    // A press still unanswered was given up (no archive name could be had, say): it comes
    // again after a pause rather than never.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
        if (it->state == State::Reported)
            defer(it, 0);
    drainEvents();
    if (short e = next())
        return e;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0)
        drainEvents();
    return next();
}

// Held while its card is in work: looked at again only to see whether the program gave it up.
void InboxSource::hold(std::deque<Item>::iterator it, const sj::FileIdentity& id)
{
    it->state = State::Held;
    it->seen = true;
    it->size = id.size;
    it->mtimeNs = id.mtimeNs;
    it->ino = static_cast<long long>(id.ino);
    it->changedAtMs = 0;
    it->nextLookMs = nowMs() + kHeldRecheckMs;
}

// Clearing seen makes the file prove itself steady again after the pause, so it comes back after
// at least 3000 + 300 ms. The result is handed through so that callers can defer and return in one
// step.
int InboxSource::defer(std::deque<Item>::iterator it, int result)
{
    it->state = State::Deferred;
    it->seen = false;
    it->nextLookMs = nowMs() + kRetryMs;
    return result;
}

// Used when the journal entry or the image could not be written. The file stays in the inbox and
// will be tried again, so the entry is marked refused but names no moved file. A failure of this
// write is ignored, as the archive may be failing for the same reason.
int InboxSource::placeLater(std::deque<Item>::iterator it, int result, const std::string& archivePath)
{
    // Tells the program which file waits, when the journal can still take a note.
    sj::Entry e;
    e.archiveName = sj::BaseName(archivePath);
    e.inbox = it->path;
    sj::IdentityAt(it->path, e.id);
    e.refused = true;
    e.reason = result;
    sj::Write(archivePath, e);
    return defer(it, result);
}

int InboxSource::refuse(std::deque<Item>::iterator it, int reason, const std::string& archivePath)
{
    // Path and identity are taken before the move: afterwards nothing lies at the old path, and
    // erasing the item ends the life of it->path. The iterator must not be used by callers after
    // this method.
    const std::string src = it->path;
    sj::FileIdentity id;
    sj::IdentityAt(src, id);
    const std::string folder = m_folder + "/" + sj::kRefusedFolder;
    ::mkdir(folder.c_str(), 0755);
    // rename() would silently replace a file of the same name, so an earlier refused file is kept
    // by choosing a free name first.
    std::string dest = freeNameIn(folder, sj::BaseName(src));
    // The entry itself moves, a link or pipe included, never what it points to.
    if (::rename(src.c_str(), dest.c_str()) != 0) {
        // An empty dest ends up in the entry's moved field and so says that the file is still in
        // the inbox. The item stays queued as Refused, which poll() passes over until an event
        // sends it through enqueue().
        dest.clear();
        it->state = State::Refused; // left where it is until it changes
        it->seen = true;
        it->size = id.size;
        it->mtimeNs = id.mtimeNs;
        it->ino = static_cast<long long>(id.ino);
    } else {
        // The rename changes two folders, the one that gained the name and the one that lost it,
        // so both are synced.
        sj::SyncFolder(folder);
        sj::SyncFolder(sj::FolderOf(src));
        const std::string note = std::string("文件：") + src + "\n原因：" + sj::ResultText(reason) + "\n时间：" +
                                 localTime() + "\n修正后把文件放回收件箱即可重新处理。\n";
        ReplaceFile(dest + ".txt", std::vector<uchar>(note.begin(), note.end()));
        m_queue.erase(it);
    }
    // Tells the program which file it was; the program removes the entry once it has said so.
    sj::Entry e;
    e.archiveName = sj::BaseName(archivePath);
    e.inbox = src;
    e.id = id;
    e.refused = true;
    e.reason = reason;
    e.moved = dest;
    sj::Write(archivePath, e);
    return reason;
}

// Takes the first reported file of the event's kind through checks, decoding and the journal into
// the archive. Each way out settles the item: erased, refused, deferred or held. The exceptions
// are a bad target and a taken name, which leave it Reported, so another call can take it with a
// different path before the next poll().
int InboxSource::scan(const std::string& path, short event)
{
    const short kind = event == kOpenOnly ? kOpenOnly : kScanRecognise;
    auto it = std::find_if(m_queue.begin(), m_queue.end(),
                           [&](const Item& i) { return i.state == State::Reported && i.event == kind; });
    if (it == m_queue.end())
        return sj::kScanNothing;
    const std::string src = it->path;
    const std::string target = EncoderExtension(path);
    if (target != ".jpg" && target != ".tif")
        return sj::kScanBadTarget;
    // Must be set before the first file is held, because poll() looks for held files in the
    // journal of this folder.
    m_archive = sj::FolderOf(path);

    struct stat st;
    // The file may have gone since poll() reported it. That is no error, just nothing to scan.
    // lstat also shows a link as a link, so it is refused without being followed.
    if (::lstat(src.c_str(), &st) != 0) {
        m_queue.erase(it);
        return sj::kScanNothing;
    }
    if (S_ISLNK(st.st_mode))
        return refuse(it, sj::kScanSymlink, path);
    if (!S_ISREG(st.st_mode))
        return refuse(it, sj::kScanNotRegular, path);
    std::vector<uchar> bytes;
    LoadError why;
    if (!ReadImageFile(src, bytes, why, true, &st)) {
        switch (why) {
        case LoadError::NotRegular: return refuse(it, sj::kScanNotRegular, path);
        case LoadError::Empty: return refuse(it, sj::kScanEmpty, path);
        case LoadError::TooLarge: return refuse(it, sj::kScanTooLarge, path);
        default:
            // Tells a file that vanished during the read from one that exists but cannot be read;
            // only the latter is worth a refusal.
            if (::access(src.c_str(), F_OK) != 0) {
                m_queue.erase(it);
                return sj::kScanNothing;
            }
            return refuse(it, sj::kScanUnreadable, path);
        }
    }
    const sj::FileIdentity id = sj::IdentityOf(st);
    if (sj::InWork(m_archive, src, id)) {
        // Taken before (its card is still in work): it waits until that is settled.
        hold(it, id);
        return sj::kScanNothing;
    }
    const ImageKind format = SniffImage(bytes.data(), bytes.size());
    if (format == ImageKind::Unknown)
        return refuse(it, sj::kScanNotImage, path);
    // Decoded even when the bytes will be copied unchanged, so that a damaged file is refused here
    // and does not reach the archive.
    cv::Mat img = DecodeImage(bytes, 0, &why);
    if (img.empty() && why != LoadError::TooLarge) {
        // A file changed a moment ago may still be on its way: it is looked at again later.
        const long long ageMs = (static_cast<long long>(time(nullptr)) * 1000000000 - id.mtimeNs) / 1000000;
        if (ageMs < kSettleMs) {
            defer(it, sj::kScanNothing);
            // Shortens the 3000 ms pause that defer() has just set: here the archive is not at
            // fault, the file merely needs another moment.
            it->nextLookMs = nowMs() + kSteadyMs;
            return sj::kScanNothing;
        }
    }
    if (img.empty())
        return refuse(it, why == LoadError::TooLarge ? sj::kScanTooLarge : sj::kScanDamaged, path);
    std::vector<uchar> out;
    if (isImageFormatFor(format, target)) {
        out = std::move(bytes); // the same format moves as it is, without a second compression
    } else if (!EncodeFor(path, img, out)) {
        return defer(it, sj::kScanWriteFailed);
    }
    // The encoded bytes are all that is needed from here on, so the much larger pixel data is
    // freed before the disk work.
    img.release();

    // The pair is on disk before the image is: a crash in between leaves an entry without an
    // image, which the next start simply drops.
    sj::Entry e;
    e.archiveName = sj::BaseName(path);
    e.inbox = src;
    e.id = id;
    if (int error = sj::Write(path, e))
        return placeLater(it, sj::ResultOfWriteError(error), path);
    if (int error = WriteNewFileError(path, out)) {
        // Without its image the entry would claim a card in work and keep this file held, so it is
        // taken back before anything else.
        sj::Remove(path);
        if (error == EEXIST)
            return sj::kScanNameTaken; // still reported: taken again under the next name
        return placeLater(it, sj::ResultOfWriteError(error), path);
    }
    sj::SyncFolder(m_archive);
    // Held while its card is in work: it goes when the program removes it, and comes again if
    // the program gives the card up without removing it.
    hold(it, id);
    return sj::kScanDone;
}

// The device is closed before sane_exit(), which ends the library's use. Since open() may fail
// halfway, each step is undone only if it was reached.
SaneSource::~SaneSource()
{
    if (m_handle)
        sane_close(static_cast<SANE_Handle>(m_handle));
    if (m_inited)
        sane_exit();
}

// With an empty name, devices without buttons are closed again and the next one is tried. A named
// device is kept even if it has no buttons, as it can still scan.
bool SaneSource::open(const std::string& device, const std::vector<std::string>& openButtons)
{
    m_openButtons = openButtons;
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
        return false;
    m_inited = true;
    const SANE_Device** list = nullptr;
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
        return false;
    for (int d = 0; list[d]; ++d) {
        if (!device.empty() && device != list[d]->name)
            continue;
        SANE_Handle h = nullptr;
        if (sane_open(list[d]->name, &h) != SANE_STATUS_GOOD)
            continue;
        m_handle = h;
        m_options.clear();
        m_names.clear();
        // Option 0 holds the number of options, so the search starts at 1; a null descriptor marks
        // the end.
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* o = sane_get_option_descriptor(h, i);
            if (!o)
                break;
            // A button is an option that software can read but not set and that is active now. The
            // HARD_SELECT test below adds that it is set on the device itself.
            const bool sensor = (o->cap & SANE_CAP_SOFT_DETECT) && !(o->cap & SANE_CAP_SOFT_SELECT) &&
                                !(o->cap & SANE_CAP_INACTIVE);
            const bool valueType = o->type == SANE_TYPE_BOOL || o->type == SANE_TYPE_INT ||
                                   o->type == SANE_TYPE_STRING;
            if (sensor && valueType && o->name && (o->cap & SANE_CAP_HARD_SELECT)) {
                m_options.push_back(i);
                m_names.push_back(o->name);
            }
        }
        if (!m_options.empty() || !device.empty())
            break;
        sane_close(h);
        m_handle = nullptr;
    }
    if (!m_handle)
        return false;
    // m_options, m_names and m_last share one index. Reading the values now keeps a state that
    // already exists at start from counting as a press.
    m_last.assign(m_options.size(), {});
    for (size_t i = 0; i < m_options.size(); ++i)
        readButton(i, m_last[i]);
    return true;
}

// Fetches one button's value as comparable bytes: text up to its terminator, other types as raw
// memory, for instance the four bytes of an integer. False means the option could not be read,
// which poll() takes as the scanner being gone.
bool SaneSource::readButton(size_t i, std::string& value)
{
    auto h = static_cast<SANE_Handle>(m_handle);
    const SANE_Option_Descriptor* o = sane_get_option_descriptor(h, m_options[i]);
    if (!o || o->size <= 0 || o->size > 4096)
        return false;
    // The extra zero byte terminates a string value that fills the whole option size.
    std::vector<char> buf(o->size + 1, 0);
    if (sane_control_option(h, m_options[i], SANE_ACTION_GET_VALUE, buf.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return false;
    if (o->type == SANE_TYPE_STRING)
        value = buf.data();
    else
        value.assign(buf.data(), o->size);
    return true;
}

short SaneSource::poll()
{
    if (!m_handle || m_gone)
        return kOffline;
    // Fixed before the buttons are read, so the time spent reading is part of the 100 ms and not
    // added to it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (size_t i = 0; i < m_options.size(); ++i) {
        std::string v;
        if (!readButton(i, v)) {
            // Nothing resets this flag: after one failed read, each later poll() answers kOffline
            // without asking the device.
            m_gone = true;
            return kOffline;
        }
        if (v != m_last[i]) {
            // Stored before returning so that the same change is not reported twice. Buttons
            // further on are compared at the next poll(), so a simultaneous change there is not
            // lost.
            m_last[i] = v;
            bool open = std::find(m_openButtons.begin(), m_openButtons.end(), m_names[i]) !=
                        m_openButtons.end();
            return open ? kOpenOnly : kScanRecognise;
        }
    }
    std::this_thread::sleep_until(until);
    return kNone;
}

// Returns 0 or the stage that failed: 1 no device, 2 extension, 3 starting a frame, 4 frame
// parameters, 5 reading, 6 no usable image or encoding, 7 writing the file.
int SaneSource::scan(const std::string& path, short)
{
    auto h = static_cast<SANE_Handle>(m_handle);
    if (!h)
        return 1;
    const std::string ext = EncoderExtension(path);
    if (ext != ".jpg" && ext != ".tif")
        return 2;
    if (sane_start(h) != SANE_STATUS_GOOD) {
        sane_cancel(h);
        return 3;
    }
    // Frames are joined into one 8-bit image: grey, RGB, or three separate colour frames.
    cv::Mat image;
    // Indexed in OpenCV's channel order, 0 blue, 1 green, 2 red, so that merging them gives a BGR
    // image.
    std::vector<cv::Mat> planes(3);
    int status = 0;
    for (;;) {
        SANE_Parameters p;
        if (sane_get_parameters(h, &p) != SANE_STATUS_GOOD || p.bytes_per_line <= 0 ||
            p.pixels_per_line <= 0 || p.pixels_per_line > 40000 || (p.depth != 8 && p.depth != 1 && p.depth != 16)) {
            status = 4;
            break;
        }
        std::vector<uchar> data;
        std::vector<SANE_Byte> buf(1 << 16);
        SANE_Int got = 0;
        SANE_Status st;
        while ((st = sane_read(h, buf.data(), SANE_Int(buf.size()), &got)) == SANE_STATUS_GOOD) {
            data.insert(data.end(), buf.begin(), buf.begin() + got);
            if (data.size() > size_t(kMaxPixels) * 3) {
                // Leaving with a status other than EOF makes the check below turn an oversized
                // frame into a read failure.
                st = SANE_STATUS_NO_MEM;
                break;
            }
        }
        if (st != SANE_STATUS_EOF) {
            status = 5;
            break;
        }
        // Counted from the bytes received, because a scanner need not know the height beforehand.
        // Division drops an unfinished last line: 100,400 bytes at 1000 per line give 100 rows.
        const int rows = int(data.size() / p.bytes_per_line);
        if (rows == 0) {
            status = 5;
            break;
        }
        const bool rgb = p.format == SANE_FRAME_RGB;
        cv::Mat raw(rows, p.bytes_per_line, CV_8U, data.data());
        cv::Mat frame;
        if (p.depth == 8) {
            // The matrix only wraps data, which ends with this round of the loop, hence the clone.
            // Passing bytes_per_line as the step skips padding at the end of each line.
            frame = cv::Mat(rows, p.pixels_per_line, rgb ? CV_8UC3 : CV_8UC1, data.data(),
                            p.bytes_per_line).clone();
        } else if (p.depth == 16) {
            cv::Mat f16(rows, p.pixels_per_line, rgb ? CV_16UC3 : CV_16UC1, data.data(),
                        p.bytes_per_line);
            // Maps the full range exactly: 65535 / 257 = 255.
            f16.convertTo(frame, rgb ? CV_8UC3 : CV_8UC1, 1.0 / 257);
        } else { // lineart: 1 is black
            frame.create(rows, p.pixels_per_line, CV_8UC1);
            // Eight pixels share a byte, leftmost in the highest bit: pixel 10 is in byte 1,
            // shifted down by 7 - 2 = 5.
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < p.pixels_per_line; ++x)
                    frame.at<uchar>(y, x) = (raw.at<uchar>(y, x / 8) >> (7 - x % 8)) & 1 ? 0 : 255;
        }
        if (rgb)
            cv::cvtColor(frame, image, cv::COLOR_RGB2BGR);
        else if (p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE)
            planes[p.format == SANE_FRAME_RED ? 2 : p.format == SANE_FRAME_GREEN ? 1 : 0] = frame;
        else
            image = frame;
        if (p.last_frame)
            break;
        // SANE wants a new start for each frame of the same image; the loop then asks for
        // parameters again, as they may differ.
        if (sane_start(h) != SANE_STATUS_GOOD) {
            status = 3;
            break;
        }
    }
    // Reached by success and failure alike, so the device is ready for the next scan whichever way
    // the loop ended.
    sane_cancel(h);
    if (status)
        return status;
    // Three colour frames are joined only if all arrived with equal size. Otherwise the image
    // stays empty and the call ends with 6.
    if (image.empty() && !planes[0].empty() && !planes[1].empty() && !planes[2].empty() &&
        planes[0].size() == planes[1].size() && planes[1].size() == planes[2].size())
        cv::merge(planes, image);
    std::vector<uchar> bytes;
    if (image.empty() || !EncodeFor(path, image, bytes))
        return 6;
    return WriteNewFile(path, bytes) ? 0 : 7;
}

} // namespace idcard
