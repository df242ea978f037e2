#include "locatelayout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

namespace idcard {

namespace {

enum class Map { Ink, Dark, Black, Paper };

// A part of the card in card fractions: print expected (target coverage) or bare ground.
struct Zone {
    float x0, y0, x1, y1;
    float weight;
    float target;
    Map map = Map::Ink;
};

// The photo side: the blue labels in a column, the values beside them, the long number
// line near the bottom; bare ground above the first line, around the number and between
// the rows (where a bilingual card puts its second script, so those weigh little). Labels
// weigh little too: copies wash their blue out. Long bare stretches come in pieces, so that
// a stamp over part of the card spoils only the pieces it covers.
const Zone kFrontPrint[] = {
    {0.37f, 0.805f, 0.90f, 0.885f, 3.0f, 0.22f},  // the number
    {0.08f, 0.835f, 0.27f, 0.870f, 0.5f, 0.18f},  // its label
    {0.08f, 0.185f, 0.14f, 0.215f, 0.3f, 0.18f},  // labels
    {0.08f, 0.305f, 0.14f, 0.335f, 0.3f, 0.18f},
    {0.08f, 0.420f, 0.14f, 0.450f, 0.3f, 0.18f},
    {0.08f, 0.535f, 0.14f, 0.565f, 0.3f, 0.18f},
    {0.305f, 0.305f, 0.36f, 0.335f, 0.3f, 0.18f},
    {0.19f, 0.180f, 0.24f, 0.220f, 1.0f, 0.18f},  // name
    {0.19f, 0.415f, 0.27f, 0.455f, 1.0f, 0.18f},  // year of birth
    {0.19f, 0.535f, 0.45f, 0.570f, 1.0f, 0.18f},  // first address line
};
const Zone kFrontBare[] = {
    {0.04f, 0.03f, 0.34f, 0.10f, 0.7f, 0}, // above the first line
    {0.34f, 0.03f, 0.65f, 0.10f, 0.7f, 0},
    {0.65f, 0.03f, 0.96f, 0.10f, 0.7f, 0},
    {0.37f, 0.75f, 0.66f, 0.79f, 0.8f, 0}, // above the number
    {0.66f, 0.75f, 0.96f, 0.79f, 0.8f, 0},
    {0.04f, 0.915f, 0.34f, 0.98f, 0.5f, 0}, // below it
    {0.34f, 0.915f, 0.65f, 0.98f, 0.5f, 0},
    {0.65f, 0.915f, 0.96f, 0.98f, 0.5f, 0},
    {0.25f, 0.84f, 0.345f, 0.90f, 0.8f, 0}, // between the number's label and the number
    {0.01f, 0.15f, 0.06f, 0.52f, 0.3f, 0},  // margins
    {0.01f, 0.52f, 0.06f, 0.90f, 0.3f, 0},
    {0.94f, 0.15f, 0.99f, 0.52f, 0.3f, 0},
    {0.94f, 0.52f, 0.99f, 0.90f, 0.3f, 0},
    {0.07f, 0.235f, 0.16f, 0.29f, 0.2f, 0}, // between the rows
    {0.07f, 0.355f, 0.16f, 0.405f, 0.2f, 0},
    {0.07f, 0.47f, 0.16f, 0.52f, 0.2f, 0},
    {0.07f, 0.62f, 0.16f, 0.78f, 0.4f, 0},
    {0.19f, 0.235f, 0.60f, 0.285f, 0.4f, 0},
    {0.19f, 0.355f, 0.60f, 0.400f, 0.4f, 0},
    {0.19f, 0.470f, 0.60f, 0.515f, 0.4f, 0},
    {0.148f, 0.17f, 0.174f, 0.37f, 0.5f, 0}, // between the labels and the values: lines of
    {0.148f, 0.37f, 0.174f, 0.58f, 0.5f, 0}, // text on a page run on through here
    {0.225f, 0.30f, 0.295f, 0.345f, 0.5f, 0}, // between the sex and the nation's label
    {-0.07f, 0.05f, -0.015f, 0.95f, 0.6f, 0},  // just outside the card: a card lies apart,
    {1.015f, 0.05f, 1.07f, 0.95f, 0.6f, 0},    // while a page's lines run on
    {0.05f, -0.11f, 0.95f, -0.025f, 0.6f, 0},
    {0.05f, 1.025f, 0.95f, 1.11f, 0.6f, 0},
};
const Zone kFrontPhoto = {0.67f, 0.22f, 0.89f, 0.70f, 0.15f, 0.25f, Map::Dark};

// The other side: the emblem at the top left, the two title lines beside it, the issuing
// authority and the validity near the bottom, bare ground between.
const Zone kBackPrint[] = {
    {0.09f, 0.13f, 0.21f, 0.33f, 2.0f, 0.45f, Map::Dark}, // emblem
    {0.36f, 0.14f, 0.85f, 0.20f, 1.5f, 0.18f},            // titles
    {0.34f, 0.315f, 0.85f, 0.405f, 1.5f, 0.22f},
    {0.19f, 0.69f, 0.33f, 0.715f, 1.0f, 0.18f},           // authority
    {0.40f, 0.685f, 0.55f, 0.720f, 1.0f, 0.18f},
    {0.19f, 0.81f, 0.33f, 0.835f, 1.0f, 0.18f},           // validity
    {0.40f, 0.805f, 0.80f, 0.840f, 1.5f, 0.18f},
};
const Zone kBackBare[] = {
    {0.05f, 0.47f, 0.35f, 0.63f, 0.7f, 0}, // between the titles and the bottom lines
    {0.35f, 0.47f, 0.65f, 0.63f, 0.7f, 0},
    {0.65f, 0.47f, 0.95f, 0.63f, 0.7f, 0},
    {0.04f, 0.89f, 0.34f, 0.98f, 0.5f, 0}, // below the validity
    {0.34f, 0.89f, 0.65f, 0.98f, 0.5f, 0},
    {0.65f, 0.89f, 0.96f, 0.98f, 0.5f, 0},
    {0.03f, 0.60f, 0.16f, 0.88f, 1.0f, 0}, // left of the bottom lines
    {0.25f, 0.02f, 0.60f, 0.09f, 0.25f, 0}, // above the titles
    {0.60f, 0.02f, 0.96f, 0.09f, 0.25f, 0},
    {0.01f, 0.10f, 0.05f, 0.50f, 0.25f, 0}, // margins
    {0.01f, 0.50f, 0.05f, 0.90f, 0.25f, 0},
    {0.95f, 0.10f, 0.99f, 0.50f, 0.25f, 0},
    {0.95f, 0.50f, 0.99f, 0.90f, 0.25f, 0},
    {0.36f, 0.225f, 0.60f, 0.29f, 0.5f, 0}, // between the titles
    {0.60f, 0.225f, 0.85f, 0.29f, 0.5f, 0},
    {0.19f, 0.735f, 0.52f, 0.79f, 0.5f, 0}, // between the bottom lines
    {0.52f, 0.735f, 0.85f, 0.79f, 0.5f, 0},
    {0.245f, 0.10f, 0.31f, 0.44f, 1.0f, 0}, // between the emblem and the titles
    {-0.07f, 0.05f, -0.015f, 0.95f, 0.6f, 0}, // just outside the card
    {1.015f, 0.05f, 1.07f, 0.95f, 0.6f, 0},
    {0.05f, -0.11f, 0.95f, -0.025f, 0.6f, 0},
    {0.05f, 1.025f, 0.95f, 1.11f, 0.6f, 0},
};

// Just outside the card, in short pieces along each edge (card fractions, as the zones). A
// card holds all of its print: print beyond an outline, even in one piece, is the rest of the
// card that the outline cuts (the ends of the number, the labels' column, the name), where the
// whole zones just outside, spread along a whole edge, barely notice a line or two.
struct Pieces {
    Zone z[2 * 6 + 2 * 9];
};
constexpr Pieces outsidePieces()
{
    Pieces p{};
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        const float y0 = 0.05f + 0.15f * i, y1 = y0 + 0.15f;
        p.z[n++] = {-0.07f, y0, -0.02f, y1, 1, 0};
        p.z[n++] = {1.02f, y0, 1.07f, y1, 1, 0};
    }
    for (int i = 0; i < 9; ++i) {
        const float x0 = 0.05f + 0.1f * i, x1 = x0 + 0.1f;
        p.z[n++] = {x0, -0.11f, x1, -0.03f, 1, 0};
        p.z[n++] = {x0, 1.03f, x1, 1.11f, 1, 0};
    }
    return p;
}
constexpr Pieces kOutside = outsidePieces();
// What each piece with print beyond the outline costs.
constexpr double kOutsideCost = 0.08;

class Coverage {
public:
    Coverage(const LayoutView& v)
    {
        cv::integral(v.ink, m_ink, CV_32S);
        cv::integral(v.dark, m_dark, CV_32S);
        cv::integral(v.black, m_black, CV_32S);
        if (!v.paper.empty())
            cv::integral(v.paper, m_paper, CV_32S);
    }
    // Share of marked pixels of a map inside a rectangle in view pixels.
    double operator()(Map map, double x0, double y0, double x1, double y1) const
    {
        const cv::Mat& ii = map == Map::Ink    ? m_ink
                            : map == Map::Dark   ? m_dark
                            : map == Map::Paper && !m_paper.empty() ? m_paper
                                                 : m_black;
        // Rounded by adding a half and truncating: off by one only below zero, which the
        // clamp takes to zero either way.
        int a = std::clamp(int(x0 + 0.5), 0, ii.cols - 1);
        int b = std::clamp(int(y0 + 0.5), 0, ii.rows - 1);
        int c = std::clamp(int(x1 + 0.5), 0, ii.cols - 1);
        int d = std::clamp(int(y1 + 0.5), 0, ii.rows - 1);
        if (c <= a || d <= b)
            return 0;
        double s = ii.at<int>(d, c) - ii.at<int>(b, c) - ii.at<int>(d, a) + ii.at<int>(b, a);
        return s / (255.0 * (c - a) * (d - b));
    }

private:
    cv::Mat m_ink, m_dark, m_black, m_paper;
};

// Windows (centre and half size, card fractions) one of which a stamp may cover: bare
// ground inside the window that serves the card best is not held against it.
struct Window {
    float x, y, rx, ry;
};
const Window kStampWindows[] = {
    {0.25f, 0.33f, 0.18f, 0.2f}, {0.45f, 0.33f, 0.18f, 0.2f}, {0.65f, 0.33f, 0.18f, 0.2f},
    {0.25f, 0.5f, 0.18f, 0.2f},  {0.45f, 0.5f, 0.18f, 0.2f},  {0.65f, 0.5f, 0.18f, 0.2f},
    {0.25f, 0.7f, 0.18f, 0.2f},  {0.45f, 0.7f, 0.18f, 0.2f},  {0.65f, 0.7f, 0.18f, 0.2f},
};
// What a stamp forgiven costs: a clean card scores a little above a stamped one.
constexpr double kStampCost = 0.06;

// How far (a share of the card's height) a row of print may sit from its place in the
// loose score, and the step it is looked for in: rows set closer or further apart by
// another printer drift by a millimetre or two at most.
constexpr double kRowSlack = 0.03;
constexpr double kRowStep = 0.01;

constexpr size_t kWindows = std::size(kStampWindows);

// Which bare zones lie in each stamp window: fixed by the layout, so worked out once rather
// than at each of the many places a layout is tried.
template <size_t NB>
std::array<std::array<bool, NB>, kWindows> windowsOf(const Zone (&bare)[NB])
{
    std::array<std::array<bool, NB>, kWindows> in{};
    for (size_t w = 0; w < kWindows; ++w) {
        const Window& win = kStampWindows[w];
        for (size_t i = 0; i < NB; ++i) {
            const Zone& z = bare[i];
            in[w][i] = std::abs((z.x0 + z.x1) / 2 - win.x) < win.rx &&
                       std::abs((z.y0 + z.y1) / 2 - win.y) < win.ry;
        }
    }
    return in;
}
const auto kFrontWindows = windowsOf(kFrontBare);
const auto kBackWindows = windowsOf(kBackBare);

// The score of one side placed at r, or any value no higher than `floor` once it is plain
// that the score cannot exceed it: the bare ground and the print beyond the outline only
// take away from what the print gives, so a place that cannot win is left early.
template <size_t NP, size_t NB>
double scoreSide(const Coverage& cov, const cv::Rect2d& r, bool turned, const Zone (&print)[NP],
                 const Zone (&bare)[NB], const std::array<std::array<bool, NB>, kWindows>& windows,
                 const Zone* bonus, double floor, double rowSlack)
{
    auto at = [&](const Zone& z, Map map, double dy = 0) {
        double x0 = z.x0, y0 = z.y0 + dy, x1 = z.x1, y1 = z.y1 + dy;
        if (turned) {
            x0 = 1 - z.x1, x1 = 1 - z.x0;
            y0 = 1 - z.y1, y1 = 1 - z.y0;
        }
        return cov(map, r.x + x0 * r.width, r.y + y0 * r.height, r.x + x1 * r.width,
                   r.y + y1 * r.height);
    };
    double p = 0, pw = 0, b = 0, bw = 0;
    const int shifts = int(std::lround(rowSlack / kRowStep));
    for (const Zone& z : print) {
        double c = at(z, z.map);
        for (int k = 1; k <= shifts && c < z.target; ++k)
            c = std::max({c, at(z, z.map, k * kRowStep), at(z, z.map, -k * kRowStep)});
        p += z.weight * std::min(1.0, c / z.target);
        pw += z.weight;
    }
    double s = p / pw;
    if (bonus)
        s += bonus->weight * std::min(1.0, at(*bonus, bonus->map) / bonus->target);
    if (s <= floor)
        return s;
    double spoilt[NB];
    for (size_t i = 0; i < NB; ++i) {
        spoilt[i] = bare[i].weight * std::clamp((at(bare[i], Map::Black) - 0.03) / 0.12, 0.0, 1.0);
        b += spoilt[i];
        bw += bare[i].weight;
    }
    double forgiven = 0;
    if (b > 0) {
        for (const auto& inWindow : windows) {
            double in = 0;
            for (size_t i = 0; i < NB; ++i)
                if (inWindow[i])
                    in += spoilt[i];
            forgiven = std::max(forgiven, in);
        }
    }
    // Print where print belongs is common to much of any page; bare ground where the card
    // has none is what tells a card from a page of text, so it weighs more.
    s -= 2 * std::min(b, b - forgiven + kStampCost * bw) / bw;
    for (const Zone& z : kOutside.z) {
        if (s <= floor)
            return s;
        s -= kOutsideCost * std::clamp((at(z, Map::Paper) - 0.03) / 0.12, 0.0, 1.0);
    }
    return s;
}

double scoreOf(const Coverage& cov, const cv::Rect2d& r, Side side, bool turned, double floor,
               double rowSlack = 0)
{
    return side == Side::Front
               ? scoreSide(cov, r, turned, kFrontPrint, kFrontBare, kFrontWindows, &kFrontPhoto, floor, rowSlack)
               : scoreSide(cov, r, turned, kBackPrint, kBackBare, kBackWindows, nullptr, floor, rowSlack);
}

// The best fit among moves and scales of `guess` on a grid, of either side and way up or of
// the one given.
LayoutFit search(const Coverage& cov, const cv::Rect2d& guess, double reach, double step,
                 double aspectReach, const LayoutFit* only, const Side* sideOnly = nullptr)
{
    LayoutFit top;
    const int n = int(std::lround(reach / step));
    const int na = aspectReach > 0 ? 1 : 0;
    const cv::Point2d c(guess.x + guess.width / 2, guess.y + guess.height / 2);
    for (int is = -n; is <= n; ++is)
        for (int ia = -na; ia <= na; ++ia) {
            const double s = 1 + is * step, a = 1 + ia * aspectReach;
            const double w = guess.width * s * a, h = guess.height * s / a;
            for (int iy = -n; iy <= n; ++iy)
                for (int ix = -n; ix <= n; ++ix) {
                    const cv::Rect2d r(c.x + ix * step * guess.width - w / 2,
                                       c.y + iy * step * guess.height - h / 2, w, h);
                    for (int v = 0; v < 4; ++v) {
                        const Side side = v < 2 ? Side::Front : Side::Back;
                        const bool turned = v % 2;
                        if (only && (only->side != side || only->turned != turned))
                            continue;
                        if (sideOnly && *sideOnly != side)
                            continue;
                        const double score = scoreOf(cov, r, side, turned, top.score);
                        if (score > top.score)
                            top = {side, turned, score, r};
                    }
                }
        }
    return top;
}

} // namespace

namespace {

// A bright level among the card's pixels (print covers far less than half of it).
int groundOf(const cv::Mat& grey, const cv::Rect2d& card)
{
    const cv::Rect r = cv::Rect(card) & cv::Rect(0, 0, grey.cols, grey.rows);
    if (r.area() == 0)
        return 255;
    int hist[256] = {};
    for (int y = r.y; y < r.y + r.height; ++y) {
        const uchar* p = grey.ptr<uchar>(y);
        for (int x = r.x; x < r.x + r.width; ++x)
            ++hist[p[x]];
    }
    const long long need = (long long)r.area() * 7 / 10;
    long long seen = 0;
    for (int g = 0; g < 256; ++g) {
        seen += hist[g];
        if (seen >= need)
            return g;
    }
    return 255;
}

} // namespace

LayoutView MakeLayoutView(const cv::Mat& grey, const cv::Mat& value, const cv::Mat& ink,
                          const cv::Rect2d& card)
{
    LayoutView v;
    v.ink = ink;
    const int ground = groundOf(grey, card);
    cv::threshold(grey, v.dark, 0.6 * ground, 255, cv::THRESH_BINARY_INV);
    if (value.data == grey.data) {
        v.black = v.dark;
    } else {
        cv::threshold(value, v.black, 0.6 * groundOf(value, card), 255, cv::THRESH_BINARY_INV);
    }
    // Thin print keeps little of its darkness once reduced: a stroke counts as black when
    // black lies near it.
    cv::dilate(v.black, v.black, cv::Mat());
    cv::bitwise_and(v.black, ink, v.black);
    // Print on paper as light as the card's: the lightest level near a stroke is the ground
    // it is printed on. A desk's or a bed's texture lies on darker ground.
    cv::Mat around;
    cv::dilate(grey, around, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    cv::threshold(around, v.paper, 0.8 * ground, 255, cv::THRESH_BINARY);
    cv::bitwise_and(v.paper, v.black, v.paper);
    return v;
}

LayoutFit FitLayout(const LayoutView& view, const cv::Rect2d& guess, double slack,
                    std::optional<Side> side)
{
    Coverage cov(view);
    const Side* only = side ? &*side : nullptr;
    LayoutFit best;
    if (slack <= 0) {
        best = search(cov, guess, 0, 1, 0, nullptr, only);
    } else {
        const double coarse = std::max(0.01, slack / 3);
        const LayoutFit f = search(cov, guess, slack, coarse, 0, nullptr, only);
        const LayoutFit fine = search(cov, f.card, coarse / 2, 0.01, 0.03, &f);
        best = fine.score > f.score ? fine : f;
    }
    // The outline is chosen on the rows where the layout has them; only then may its rows
    // drift.
    if (best.score > -1)
        best.loose = std::max(best.score, scoreOf(cov, best.card, best.side, best.turned,
                                                  -std::numeric_limits<double>::infinity(), kRowSlack));
    return best;
}

} // namespace idcard
