#include "scansource.h"

#include "imagefile.h"

#include <sane/sane.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

namespace idcard {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}

bool readFile(const std::string& path, std::vector<uchar>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::string> listImages(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        struct stat st;
        if (IsImageName(n) && stat((folder + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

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
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/open").c_str(), 0755);
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO;
    m_watchMain = inotify_add_watch(m_fd, folder.c_str(), mask);
    m_watchOpen = inotify_add_watch(m_fd, (folder + "/open").c_str(), mask);
    if (m_watchMain < 0)
        return false;
    for (const auto& n : listImages(folder))
        enqueue(folder + "/" + n, kScanRecognise);
    for (const auto& n : listImages(folder + "/open"))
        enqueue(folder + "/open/" + n, kOpenOnly);
    return true;
}

void InboxSource::enqueue(const std::string& path, short event)
{
    for (const Item& i : m_queue)
        if (i.path == path)
            return;
    m_queue.push_back({path, event, false});
}

short InboxSource::poll()
{
    auto unreported = [&]() -> short {
        for (Item& i : m_queue)
            if (!i.reported) {
                i.reported = true;
                return i.event;
            }
        return kNone;
    };
    if (short e = unreported())
        return e;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
        return kNone;
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(m_fd, buf, sizeof buf)) > 0) {
        for (char* at = buf; at < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(at);
            at += sizeof(inotify_event) + ev->len;
            if (!ev->len || (ev->mask & IN_ISDIR) || !IsImageName(ev->name))
                continue;
            if (ev->wd == m_watchMain)
                enqueue(m_folder + "/" + ev->name, kScanRecognise);
            else if (ev->wd == m_watchOpen)
                enqueue(m_folder + "/open/" + ev->name, kOpenOnly);
        }
    }
    return unreported();
}

int InboxSource::scan(const std::string& path, short event)
{
    const short kind = event == kOpenOnly ? kOpenOnly : kScanRecognise;
    auto it = std::find_if(m_queue.begin(), m_queue.end(),
                           [&](const Item& i) { return i.reported && i.event == kind; });
    if (it == m_queue.end())
        return 1;
    const std::string src = it->path;
    m_queue.erase(it);
    std::string target = EncoderExtension(path);
    if (target != ".jpg" && target != ".tif")
        return 2;
    std::vector<uchar> bytes;
    if (EncoderExtension(src) == target) {
        // Same format: the file moves as it is, without a second compression.
        if (!readFile(src, bytes) || LoadImage(src).empty())
            return 3;
    } else {
        cv::Mat img = LoadImage(src);
        if (img.empty() || !EncodeFor(path, img, bytes))
            return 3;
    }
    if (!WriteNewFile(path, bytes))
        return 4;
    unlink(src.c_str());
    return 0;
}

SaneSource::~SaneSource()
{
    if (m_handle)
        sane_close(static_cast<SANE_Handle>(m_handle));
    if (m_inited)
        sane_exit();
}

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
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* o = sane_get_option_descriptor(h, i);
            if (!o)
                break;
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
    m_last.assign(m_options.size(), {});
    for (size_t i = 0; i < m_options.size(); ++i)
        readButton(i, m_last[i]);
    return true;
}

bool SaneSource::readButton(size_t i, std::string& value)
{
    auto h = static_cast<SANE_Handle>(m_handle);
    const SANE_Option_Descriptor* o = sane_get_option_descriptor(h, m_options[i]);
    if (!o || o->size <= 0 || o->size > 4096)
        return false;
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (size_t i = 0; i < m_options.size(); ++i) {
        std::string v;
        if (!readButton(i, v)) {
            m_gone = true;
            return kOffline;
        }
        if (v != m_last[i]) {
            m_last[i] = v;
            bool open = std::find(m_openButtons.begin(), m_openButtons.end(), m_names[i]) !=
                        m_openButtons.end();
            return open ? kOpenOnly : kScanRecognise;
        }
    }
    std::this_thread::sleep_until(until);
    return kNone;
}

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
                st = SANE_STATUS_NO_MEM;
                break;
            }
        }
        if (st != SANE_STATUS_EOF) {
            status = 5;
            break;
        }
        const int rows = int(data.size() / p.bytes_per_line);
        if (rows == 0) {
            status = 5;
            break;
        }
        const bool rgb = p.format == SANE_FRAME_RGB;
        cv::Mat raw(rows, p.bytes_per_line, CV_8U, data.data());
        cv::Mat frame;
        if (p.depth == 8) {
            frame = cv::Mat(rows, p.pixels_per_line, rgb ? CV_8UC3 : CV_8UC1, data.data(),
                            p.bytes_per_line).clone();
        } else if (p.depth == 16) {
            cv::Mat f16(rows, p.pixels_per_line, rgb ? CV_16UC3 : CV_16UC1, data.data(),
                        p.bytes_per_line);
            f16.convertTo(frame, rgb ? CV_8UC3 : CV_8UC1, 1.0 / 257);
        } else { // lineart: 1 is black
            frame.create(rows, p.pixels_per_line, CV_8UC1);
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
        if (sane_start(h) != SANE_STATUS_GOOD) {
            status = 3;
            break;
        }
    }
    sane_cancel(h);
    if (status)
        return status;
    if (image.empty() && !planes[0].empty() && !planes[1].empty() && !planes[2].empty() &&
        planes[0].size() == planes[1].size() && planes[1].size() == planes[2].size())
        cv::merge(planes, image);
    std::vector<uchar> bytes;
    if (image.empty() || !EncodeFor(path, image, bytes))
        return 6;
    return WriteNewFile(path, bytes) ? 0 : 7;
}

} // namespace idcard
