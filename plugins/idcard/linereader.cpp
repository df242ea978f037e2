#include "linereader.h"
#include "cardrules.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <limits>

namespace idcard {

namespace {

constexpr int kHeight = 48;
constexpr double kGive = 0.9;
// How likely the best of look-alikes must be to stand for a step that is more likely print
// than blank.
constexpr float kSplitFloor = 0.15f;
// Weighed decoding: a character competes at a step when it is at least this share of the step's
// likeliest class and this likely at all; past kSure the step's character is taken as read. A
// split step's blank is lowered to this share of its likeliest character. How many readings
// are followed at once.
constexpr float kCompete = 0.1f, kCompeteFloor = 0.01f, kSure = 0.95f, kSplitBlank = 0.25f;
constexpr size_t kBeam = 12;

// OpenCV reports a file it cannot parse on stderr as well as by its exception; the exception
// is all the caller needs.
class QuietLog {
public:
    QuietLog() : m_old(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
    ~QuietLog() { cv::utils::logging::setLogLevel(m_old); }

private:
    cv::utils::logging::LogLevel m_old;
};

double logAdd(double a, double b)
{
    if (a == -std::numeric_limits<double>::infinity())
        return b;
    if (b == -std::numeric_limits<double>::infinity())
        return a;
    const double m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

} // namespace

float LineText::weakest() const
{
    return conf.empty() ? 0.0f : *std::min_element(conf.begin(), conf.end());
}

bool LineReader::open(const std::string& folder, std::string* why)
{
    auto fail = [&](const std::string& reason) {
        m_keys.clear();
        m_class.clear();
        m_widths.clear();
        if (why)
            *why = reason;
        return false;
    };
    m_folder = folder;
    m_prior.close();
    m_nets.clear();
    m_broken.clear();
    m_keys.clear();
    m_class.clear();
    m_widths.clear();
    std::ifstream in(folder + "/keys.txt", std::ios::binary);
    if (!in)
        return fail("no " + folder + "/keys.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::u32string u = ToU32(line);
        if (u.size() != 1)
            return fail(folder + "/keys.txt: not one character a line");
        m_keys += u[0];
    }
    // The list ends with a space the network was also trained on.
    m_keys += U' ';
    if (m_keys.size() < 100)
        return fail(folder + "/keys.txt: too few characters");
    for (size_t i = 0; i < m_keys.size(); ++i)
        m_class.emplace(m_keys[i], int(i) + 1);
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            int w = 0;
            char tail[8] = {};
            if (std::sscanf(n.c_str(), "rec-%d.%7s", &w, tail) == 2 && std::string(tail) == "onnx" &&
                w >= 32 && w <= 4096 && w % 8 == 0)
                m_widths.push_back(w);
        }
        closedir(d);
    }
    std::sort(m_widths.begin(), m_widths.end());
    if (m_widths.empty())
        return fail("no rec-<width>.onnx in " + folder);
    // Optional: without it every line reads as the network alone reads it.
    m_prior.open(folder + "/prior.bin", m_keys);
    return true;
}

cv::dnn::Net* LineReader::net(int width)
{
    if (m_broken[width])
        return nullptr;
    auto it = m_nets.find(width);
    if (it != m_nets.end())
        return &it->second;
    try {
        QuietLog quiet;
        cv::dnn::Net n = cv::dnn::readNetFromONNX(m_folder + "/rec-" + std::to_string(width) + ".onnx");
        if (n.empty()) {
            m_broken[width] = true;
            return nullptr;
        }
        n.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        n.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return &m_nets.emplace(width, std::move(n)).first->second;
    } catch (const std::exception&) {
        m_broken[width] = true;
        return nullptr;
    }
}

int LineReader::preload(int widest)
{
    int loaded = 0;
    for (int w : m_widths)
        if (w <= widest)
            loaded += net(w) != nullptr;
    return loaded;
}

cv::Mat LineReader::probabilities(const cv::Mat& line, double squeeze, double* lineSteps)
{
    if (lineSteps)
        *lineSteps = 0;
    if (!ready() || line.empty() || line.rows < 2 || line.cols < 2 || line.depth() != CV_8U ||
        (line.channels() != 1 && line.channels() != 3 && line.channels() != 4))
        return {};
    cv::Mat bgr;
    if (line.channels() == 1)
        cv::cvtColor(line, bgr, cv::COLOR_GRAY2BGR);
    else if (line.channels() == 4)
        cv::cvtColor(line, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = line;
    const int wanted = int(std::ceil(kHeight * std::clamp(squeeze, 0.3, 1.0) * double(bgr.cols) / bgr.rows));
    // A line a little wider than a file's width is drawn a little narrower still rather than
    // padded to the next width.
    auto fit = std::lower_bound(m_widths.begin(), m_widths.end(), int(wanted * kGive));
    const int width = fit == m_widths.end() ? m_widths.back() : *fit;
    const int w = std::clamp(wanted, 1, width);
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(w, kHeight), 0, 0, bgr.rows > kHeight ? cv::INTER_AREA : cv::INTER_LINEAR);
    // Planar BGR scaled to [-1, 1]; the padding right of the line stays 0, as in training.
    const int size[] = {1, 3, kHeight, width};
    cv::Mat blob(4, size, CV_32F, cv::Scalar(0));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kHeight; ++y) {
            float* o = blob.ptr<float>(0, c, y);
            const cv::Vec3b* s = small.ptr<cv::Vec3b>(y);
            for (int x = 0; x < w; ++x)
                o[x] = float(s[x][c]) / 127.5f - 1.0f;
        }
    cv::dnn::Net* n = net(width);
    if (!n)
        return {};
    try {
        QuietLog quiet;
        n->setInput(blob);
        cv::Mat out = n->forward();
        const int classes = int(m_keys.size()) + 1;
        // Probabilities, one row a step; or class scores, one column a step, for the softmax
        // here (the importer's transpose and softmax over so many classes are slow).
        if (out.dims == 3 && out.size[0] == 1 && out.size[1] >= 1 && out.size[2] == classes) {
            if (lineSteps)
                *lineSteps = double(out.size[1]) * w / width;
            return cv::Mat(out.size[1], classes, CV_32F, out.ptr<float>()).clone();
        }
        if (out.dims == 4 && out.size[0] == 1 && out.size[1] == classes && out.size[2] == 1 && out.size[3] >= 1) {
            if (lineSteps)
                *lineSteps = double(out.size[3]) * w / width;
            cv::Mat probs;
            cv::transpose(cv::Mat(classes, out.size[3], CV_32F, out.ptr<float>()), probs);
            for (int t = 0; t < probs.rows; ++t) {
                cv::Mat row = probs.row(t);
                double top = 0;
                cv::minMaxLoc(row, nullptr, &top);
                row -= top;
            }
            cv::exp(probs, probs);
            for (int t = 0; t < probs.rows; ++t) {
                cv::Mat row = probs.row(t);
                row *= 1.0 / cv::sum(row)[0];
            }
            return probs;
        }
        m_broken[width] = true; // a file of some other network
        m_nets.erase(width);
        return {};
    } catch (const std::exception&) {
        m_broken[width] = true;
        m_nets.erase(width);
        return {};
    }
}

std::vector<int> LineReader::stepClasses(const cv::Mat& probs, const std::vector<int>& allowed, bool splitSteps) const
{
    // Blank is the likeliest class of a step.
    auto isBlank = [&](const float* p) {
        if (allowed.empty())
            return *std::max_element(p, p + probs.cols) <= p[0];
        for (int k : allowed)
            if (p[k] > p[0])
                return false;
        return true;
    };
    std::vector<int> classes(size_t(probs.rows), 0);
    int prev = 0;
    for (int t = 0; t < probs.rows; ++t) {
        const float* p = probs.ptr<float>(t);
        int best = 0;
        if (allowed.empty()) {
            best = int(std::max_element(p, p + probs.cols) - p);
        } else {
            for (int k : allowed)
                if (p[k] > p[best])
                    best = k;
        }
        // Blurred print: a step more likely to hold some character than none, where the
        // likeliness is split between look-alikes (组 and 相), holds the likeliest of them, when
        // it stands alone between blanks (not where one character passes into the next). On
        // sharp print such a step is more often a mark beside the print.
        auto alone = [&] { return prev == 0 && (t + 1 == probs.rows || isBlank(probs.ptr<float>(t + 1))); };
        if (splitSteps && best == 0 && p[0] < 0.5f && alone()) {
            int other = 0;
            if (allowed.empty()) {
                other = int(std::max_element(p + 1, p + probs.cols) - p);
            } else {
                for (int k : allowed)
                    if (k != 0 && (other == 0 || p[k] > p[other]))
                        other = k;
            }
            if (other != 0 && p[other] >= kSplitFloor)
                best = other;
        }
        classes[size_t(t)] = best;
        prev = best;
    }
    return classes;
}

LineText LineReader::decode(const cv::Mat& probs, const std::u32string& alphabet, bool splitSteps) const
{
    LineText out;
    if (probs.empty() || probs.cols != int(m_keys.size()) + 1)
        return out;
    std::vector<int> allowed;
    if (!alphabet.empty()) {
        allowed.push_back(0);
        for (char32_t c : alphabet) {
            auto it = m_class.find(c);
            if (it != m_class.end())
                allowed.push_back(it->second);
        }
    }
    const std::vector<int> classes = stepClasses(probs, allowed, splitSteps);
    int prev = 0;
    for (int t = 0; t < probs.rows; ++t) {
        const float* p = probs.ptr<float>(t);
        const int best = classes[size_t(t)];
        if (best != 0 && best != prev) {
            out.text += m_keys[size_t(best - 1)];
            out.conf.push_back(p[best]);
            out.steps.push_back(t);
        } else if (best != 0 && best == prev && !out.conf.empty() && p[best] > out.conf.back()) {
            out.conf.back() = p[best];
            out.steps.back() = t;
        }
        prev = best;
    }
    return out;
}

LineText LineReader::decodeWeighed(const cv::Mat& probs, const CharBonus& bonus, bool splitSteps) const
{
    if (!bonus || probs.empty() || probs.cols != int(m_keys.size()) + 1)
        return decode(probs, {}, splitSteps);
    const double none = -std::numeric_limits<double>::infinity();
    auto lg = [](float p) { return std::log(std::max(1e-30, double(p))); };
    const int classes = probs.cols;
    // Each step's class as decode reads it; a step split between look-alikes is read as a
    // character although its blank is likelier.
    const std::vector<int> read = stepClasses(probs, {}, splitSteps);
    struct Beam {
        std::vector<int> cls, steps;
        std::vector<float> conf;
        double blank = -std::numeric_limits<double>::infinity(), mark = -std::numeric_limits<double>::infinity();
        double context = 0;
        double print() const { return std::max(blank, mark); }
        double total() const { return print() + context; }
    };
    std::map<std::vector<int>, Beam> beams, next;
    beams[{}].blank = 0;
    std::vector<int> cands;
    for (int t = 0; t < probs.rows; ++t) {
        const float* p = probs.ptr<float>(t);
        const int best = read[size_t(t)];
        float blankP = p[0];
        if (best != 0 && p[0] >= p[best])
            blankP = std::min(blankP, kSplitBlank * p[best]);
        const float most = std::max(blankP, p[best]);
        cands.clear();
        for (int k = 1; k < classes; ++k)
            if (p[k] >= kCompeteFloor && p[k] >= kCompete * most)
                cands.push_back(k);
        const int sure = best != 0 && p[best] >= kSure ? best : 0;
        next.clear();
        auto slot = [&](const std::vector<int>& cls, const Beam& from, bool extended) -> Beam& {
            auto [it, fresh] = next.try_emplace(cls);
            if (fresh) {
                it->second = from;
                it->second.blank = it->second.mark = none;
                if (extended) {
                    it->second.cls = cls;
                    it->second.steps.push_back(t);
                    it->second.conf.push_back(p[cls.back()]);
                    it->second.context += bonus(from.cls, cls.back());
                }
            }
            return it->second;
        };
        for (const auto& [cls, b] : beams) {
            const int last = cls.empty() ? 0 : cls.back();
            Beam& stay = slot(cls, b, false);
            stay.blank = std::max(stay.blank, b.print() + lg(blankP));
            if (last) {
                stay.mark = std::max(stay.mark, b.mark + lg(p[last]));
                if (p[last] > stay.conf.back() && b.mark > none) {
                    stay.conf.back() = p[last];
                    stay.steps.back() = t;
                }
            }
            for (int c : cands) {
                const double from = c == last ? b.blank : b.print();
                if (from == none)
                    continue;
                std::vector<int> longer = cls;
                longer.push_back(c);
                Beam& e = slot(longer, b, true);
                e.mark = std::max(e.mark, from + lg(p[c]));
            }
        }
        // A character the network is sure of is read, whatever the context says.
        auto unread = [&](const std::pair<const std::vector<int>, Beam>& e) {
            return e.first.empty() || e.first.back() != sure || e.second.mark == none;
        };
        if (sure && !std::all_of(next.begin(), next.end(), unread))
            for (auto it = next.begin(); it != next.end();)
                it = unread(*it) ? next.erase(it) : std::next(it);
        std::vector<std::pair<double, const std::vector<int>*>> order;
        for (const auto& [cls, b] : next)
            order.emplace_back(b.total(), &cls);
        if (order.size() > kBeam) {
            std::nth_element(order.begin(), order.begin() + long(kBeam), order.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            order.resize(kBeam);
        }
        beams.clear();
        for (const auto& [score, cls] : order)
            beams.emplace(*cls, std::move(next[*cls]));
    }
    const Beam* win = nullptr;
    for (const auto& [cls, b] : beams)
        if (!win || b.total() > win->total())
            win = &b;
    LineText out;
    if (!win)
        return out;
    for (int c : win->cls)
        out.text += m_keys[size_t(c - 1)];
    out.conf = win->conf;
    out.steps = win->steps;
    return out;
}

LineText LineReader::read(const cv::Mat& line, double squeeze, const std::u32string& alphabet)
{
    return decode(probabilities(line, squeeze), alphabet);
}

double LineReader::logLikelihood(const cv::Mat& probs, const std::u32string& text, double unknown) const
{
    const double none = -std::numeric_limits<double>::infinity();
    if (probs.empty() || probs.cols != int(m_keys.size()) + 1)
        return none;
    // The text with blanks between and around its characters; forward pass over it. -1 stands
    // for a character the keys lack.
    std::vector<int> ext(1, 0);
    for (char32_t c : text) {
        auto it = m_class.find(c);
        if (it == m_class.end() && unknown <= 0)
            return none;
        ext.push_back(it == m_class.end() ? -1 : it->second);
        ext.push_back(0);
    }
    const size_t S = ext.size();
    std::vector<double> likeliest(size_t(probs.rows), 0);
    if (std::find(ext.begin(), ext.end(), -1) != ext.end())
        for (int t = 0; t < probs.rows; ++t)
            likeliest[size_t(t)] = *std::max_element(probs.ptr<float>(t) + 1, probs.ptr<float>(t) + probs.cols);
    auto lp = [&](int t, int k) {
        const double p = k < 0 ? unknown * likeliest[size_t(t)] : double(probs.at<float>(t, k));
        return std::log(std::max(1e-30, p));
    };
    std::vector<double> a(S, none), b(S);
    a[0] = lp(0, ext[0]);
    if (S > 1)
        a[1] = lp(0, ext[1]);
    for (int t = 1; t < probs.rows; ++t) {
        for (size_t s = 0; s < S; ++s) {
            double v = a[s];
            if (s >= 1)
                v = logAdd(v, a[s - 1]);
            if (s >= 2 && ext[s] != 0 && ext[s] != ext[s - 2])
                v = logAdd(v, a[s - 2]);
            b[s] = v == none ? none : v + lp(t, ext[s]);
        }
        a.swap(b);
    }
    return S > 1 ? logAdd(a[S - 1], a[S - 2]) : a[0];
}

} // namespace idcard
