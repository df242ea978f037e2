#include "cardlocator.h"
#include "locatelayout.h"
#include "layout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace idcard {

namespace {

constexpr double kAspect = 85.6 / 54.0;
// The working copy's longest side: enough to see a card a quarter of an A4 page wide.
constexpr int kWorkSide = 1000;
// Cards scoring below this are refused.
constexpr double kAccept = 0.68;
// Cards scoring above this are taken without looking further where they lie.
constexpr double kSure = 0.8;
// A front scoring below this may still be part of a card, or more than one.
constexpr double kFair = 0.9;
// How far below acceptance a back may fit and still be fitted again with a copy's stamp lifted.
constexpr double kFaintBack = 0.15;
// How far a card's print may sit from where its border puts it (a share of the card's size):
// print is registered against the card to a millimetre or two.
constexpr double kPrintShift = 0.05;
// The narrowest card looked for, in working pixels: a card 250 pixels wide in a picture of
// up to twice the working size.
constexpr double kMinCardWidth = 100;
// How far a found card may reach past the picture's edge (a share of its width): a tight crop
// cut a little inside the card is still whole enough to read.
constexpr double kOffPicture = 0.06;

using Quad = std::vector<cv::Point2f>;

double dist(cv::Point2f a, cv::Point2f b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Corners ordered around the centre, starting so that the first edge is a long one.
Quad orderCorners(Quad q)
{
    cv::Point2f c(0, 0);
    for (auto& p : q)
        c += p;
    c *= 0.25f;
    std::sort(q.begin(), q.end(), [&](const cv::Point2f& a, const cv::Point2f& b) {
        return std::atan2(a.y - c.y, a.x - c.x) < std::atan2(b.y - c.y, b.x - c.x);
    });
    if (dist(q[0], q[1]) + dist(q[2], q[3]) < dist(q[1], q[2]) + dist(q[3], q[0]))
        std::rotate(q.begin(), q.begin() + 1, q.end());
    return q;
}

cv::Point2f centre(const Quad& q)
{
    return (q[0] + q[1] + q[2] + q[3]) * 0.25f;
}

// The scan reduced for finding cards: grey, its colour when it has one, and its fine print.
struct Working {
    double f = 1; // working pixels per scan pixel
    cv::Mat grey, colour, ink;
    cv::Mat value; // the darkest channel: black print is dark in it, red or blue print is not
    // The maps a layout is fitted to as the channels of one image (grey, the darkest channel
    // unless the scan is grey, the print): one warp takes all of them.
    cv::Mat maps;
};

Working makeWorking(const cv::Mat& scan)
{
    Working w;
    // Reduced by a whole factor only: averaging whole blocks is several times faster than
    // any other good reduction.
    const int k = (std::max(scan.cols, scan.rows) + kWorkSide - 1) / kWorkSide;
    cv::Mat small = scan;
    if (k >= 4) {
        // A fine scan: a sample of its pixels first (its print is several pixels thick), then
        // pairs averaged. Averaging every pixel of a page costs more than all the rest of
        // this map.
        cv::Mat twice;
        cv::resize(scan, twice, cv::Size(scan.cols / k * 2, scan.rows / k * 2), 0, 0,
                   cv::INTER_NEAREST);
        cv::resize(twice, small, cv::Size(scan.cols / k, scan.rows / k), 0, 0, cv::INTER_AREA);
    } else if (k >= 2) {
        cv::resize(scan(cv::Rect(0, 0, scan.cols / k * k, scan.rows / k * k)), small,
                   cv::Size(scan.cols / k, scan.rows / k), 0, 0, cv::INTER_AREA);
    }
    w.f = 1.0 / k;
    if (small.channels() == 3) {
        w.colour = small;
        cv::cvtColor(small, w.grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Mat> ch;
        cv::split(small, ch);
        cv::max(ch[0], ch[1], w.value);
        cv::max(w.value, ch[2], w.value);
    } else {
        w.grey = small;
        w.value = small;
    }
    // Print: dark strokes narrower than the kernel, against their own surroundings, so
    // uneven light, grey photocopies and dark beds all give the same kind of map.
    cv::Mat hat;
    cv::morphologyEx(w.grey, hat, cv::MORPH_BLACKHAT,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    int hist[256] = {};
    for (int y = 0; y < hat.rows; ++y) {
        const uchar* p = hat.ptr<uchar>(y);
        for (int x = 0; x < hat.cols; ++x)
            ++hist[p[x]];
    }
    // The threshold sits well above the background pattern and the noise (most of the
    // image) and well below the strongest print.
    auto level = [&](int permille) {
        long long seen = 0, need = (long long)hat.total() * permille / 1000;
        for (int g = 0; g < 256; ++g) {
            seen += hist[g];
            if (seen >= need)
                return g;
        }
        return 255;
    };
    const double ground = level(950), strong = level(999);
    cv::threshold(hat, w.ink, std::max({16.0, std::min(2.2 * ground, 0.4 * strong), 0.1 * strong}),
                  255, cv::THRESH_BINARY);
    if (w.value.data == w.grey.data)
        cv::merge(std::vector<cv::Mat>{w.grey, w.ink}, w.maps);
    else
        cv::merge(std::vector<cv::Mat>{w.grey, w.value, w.ink}, w.maps);
    return w;
}

// Card-shaped regions of a mask as quads in working coordinates.
std::vector<Quad> cardShapes(const cv::Mat& mask)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Quad> out;
    const double minArea = 0.03 * mask.total();
    for (const auto& c : contours) {
        double area = cv::contourArea(c);
        if (area < minArea)
            continue;
        cv::RotatedRect rr = cv::minAreaRect(c);
        double lo = std::min(rr.size.width, rr.size.height), hi = std::max(rr.size.width, rr.size.height);
        if (lo < 20 || hi / lo < 1.35 || hi / lo > 1.85 || area < 0.85 * rr.size.area())
            continue;
        Quad quad(4);
        std::vector<cv::Point> poly;
        cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
        if (poly.size() == 4 && cv::isContourConvex(poly)) {
            for (int i = 0; i < 4; ++i)
                quad[i] = cv::Point2f(poly[i]);
        } else {
            rr.points(quad.data());
        }
        out.push_back(orderCorners(quad));
    }
    return out;
}

// A card on a darker bed: the brighter part.
std::vector<Quad> darkBedShapes(const Working& w)
{
    const int k = std::max(3, std::min(w.grey.cols, w.grey.rows) / 100) | 1;
    cv::Mat blurred, mask;
    cv::GaussianBlur(w.grey, blurred, cv::Size(5, 5), 0);
    cv::threshold(blurred, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    return cardShapes(mask);
}

// A card on a light bed: the part with print and background pattern, and in colour the
// tinted part, against the plain bed.
std::vector<Quad> lightBedShapes(const Working& w)
{
    // A coarse outline: half the working size is plenty.
    const cv::Size half(w.grey.cols / 2, w.grey.rows / 2);
    const cv::Rect even(0, 0, half.width * 2, half.height * 2);
    cv::Mat small, colour;
    cv::resize(w.grey(even), small, half, 0, 0, cv::INTER_AREA);
    if (!w.colour.empty())
        cv::resize(w.colour(even), colour, half, 0, 0, cv::INTER_AREA);
    const int k = std::max(3, std::min(small.cols, small.rows) / 100) | 1;
    cv::Mat gx, gy, texture, mask;
    cv::Sobel(small, gx, CV_32F, 1, 0);
    cv::Sobel(small, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, texture);
    if (!colour.empty()) {
        cv::Mat hsv;
        cv::cvtColor(colour, hsv, cv::COLOR_BGR2HSV);
        cv::Mat sat;
        cv::extractChannel(hsv, sat, 1);
        sat.convertTo(sat, CV_32F, 4.0);
        texture += sat;
    }
    // Averaged over a wide window the bed's noise is flat; the threshold sits just above the
    // bed's level as its border shows it, and the spread of the window is taken back after.
    cv::blur(texture, texture, cv::Size(4 * k + 1, 4 * k + 1));
    cv::normalize(texture, texture, 0, 255, cv::NORM_MINMAX);
    texture.convertTo(mask, CV_8U);
    const int b = std::max(4, std::min(mask.rows, mask.cols) / 50);
    std::vector<uchar> edge;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (y < b || x < b || y >= mask.rows - b || x >= mask.cols - b)
                edge.push_back(mask.at<uchar>(y, x));
    std::nth_element(edge.begin(), edge.begin() + edge.size() / 2, edge.end());
    const double median = edge[edge.size() / 2];
    std::nth_element(edge.begin(), edge.begin() + edge.size() * 3 / 4, edge.end());
    const double upper = edge[edge.size() * 3 / 4];
    cv::threshold(mask, mask, median + 4 * (upper - median) + 2, 255, cv::THRESH_BINARY);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3 * k, 3 * k)));
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(4 * k + 1, 4 * k + 1)));
    std::vector<Quad> quads = cardShapes(mask);
    for (Quad& q : quads)
        for (auto& p : q)
            p *= 2.f;
    return quads;
}

// Blocks of print whose place on the card is known, in card fractions, and the joins (as a
// share of the card's width) at which each shows as one block of its own: the number line,
// the photo side's text, the whole card where a border joins it, the other side's title with
// and without the emblem, its two bottom lines, and all of it.
struct Extent {
    double x0, y0, x1, y1;
    double joinLo, joinHi;
    double thinLo, thinHi; // the block's thickness against the extent's, allowed range
};
const Extent kExtents[] = {
    {0.357, 0.815, 0.917, 0.875, 0.01, 0.12, 0.5, 2.2},
    {0.075, 0.17, 0.92, 0.89, 0.045, 0.14, 0.75, 1.3},
    {0.0, 0.0, 1.0, 1.0, 0.03, 0.2, 0.8, 1.25},
    {0.065, 0.10, 0.90, 0.42, 0.09, 0.2, 0.7, 1.4},
    {0.32, 0.13, 0.88, 0.42, 0.065, 0.12, 0.7, 1.4},
    {0.19, 0.68, 0.80, 0.842, 0.06, 0.2, 0.6, 1.6},
    {0.065, 0.10, 0.90, 0.845, 0.16, 0.3, 0.8, 1.25},
};

struct Guess {
    Quad quad;   // working coordinates, in the order of an upright card
    double area; // of the block of print it came from
    cv::Point2f block; // that block's centre
};

// Cards placed from blocks of print. The print is merged into blocks at a few scales, each
// of which joins the lines of one card but not two cards lying apart; a block's long axis
// gives the card's direction, its length the card's size under each extent it may be.
std::vector<Guess> printGuesses(const Working& w)
{
    std::vector<Guess> out;
    // Halved by whole blocks (fast), any print in a block kept; at each size two joins.
    cv::Mat level = w.ink;
    double s = 1;
    for (int step = 0; step < 8; ++step) {
        if (step > 0 && step % 2 == 0) {
            if (std::min(level.cols, level.rows) < 96)
                break;
            cv::Mat half;
            cv::resize(level(cv::Rect(0, 0, level.cols / 2 * 2, level.rows / 2 * 2)), half,
                       cv::Size(level.cols / 2, level.rows / 2), 0, 0, cv::INTER_AREA);
            cv::threshold(half, level, 0, 255, cv::THRESH_BINARY);
            s /= 2;
        }
        const int kJoin = step % 2 ? 15 : 11;
        cv::Mat bin;
        cv::morphologyEx(level, bin, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kJoin, kJoin)));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto& c : contours) {
            const double area = cv::contourArea(c);
            if (area < 150)
                continue;
            cv::RotatedRect rr = cv::minAreaRect(c);
            cv::Point2f p[4];
            rr.points(p);
            cv::Point2f u = p[1] - p[0], v = p[2] - p[1];
            if (dist(p[0], p[1]) < dist(p[1], p[2]))
                std::swap(u, v);
            const double L = std::hypot(u.x, u.y), S = std::hypot(v.x, v.y);
            if (S < 3 || area < 0.4 * L * S)
                continue;
            u *= float(1 / L);
            for (const Extent& e : kExtents) {
                const double W = L / (e.x1 - e.x0), H = W / kAspect;
                const double ratio = S / ((e.y1 - e.y0) * H);
                // Blocks this level cannot have joined, or not of this extent's shape.
                if (kJoin < e.joinLo * W || kJoin > e.joinHi * W || ratio < e.thinLo || ratio > e.thinHi)
                    continue;
                for (bool turned : {false, true}) {
                    const cv::Point2f x = turned ? -u : u, y(-x.y, x.x);
                    const cv::Point2f mid = rr.center -
                                            x * float(((e.x0 + e.x1) / 2 - 0.5) * W) -
                                            y * float(((e.y0 + e.y1) / 2 - 0.5) * H);
                    const cv::Point2f hx = x * float(W / 2), hy = y * float(H / 2);
                    Quad q = {mid - hx - hy, mid + hx - hy, mid + hx + hy, mid - hx + hy};
                    for (auto& pt : q)
                        pt *= float(1 / s);
                    out.push_back({q, area / (s * s), rr.center * float(1 / s)});
                    if (e.x0 == 0)
                        break; // the whole card looks the same either way up
                }
            }
        }
    }
    // The same card guessed at two scales or from two extents: keep one.
    std::sort(out.begin(), out.end(), [](const Guess& a, const Guess& b) { return a.area > b.area; });
    std::vector<Guess> kept;
    for (const Guess& g : out) {
        const double side = dist(g.quad[0], g.quad[1]);
        bool same = false;
        for (const Guess& k : kept)
            same = same || (dist(centre(k.quad), centre(g.quad)) < 0.04 * side &&
                            std::abs(dist(k.quad[0], k.quad[1]) / side - 1) < 0.06 &&
                            dist(k.quad[0], g.quad[0]) < 0.1 * side);
        if (!same)
            kept.push_back(g);
        if (kept.size() >= 48)
            break;
    }
    return kept;
}

// The least turn of a guess against its print that is not the border's fit to take up (radians).
constexpr double kLeastTurn = 8 * CV_PI / 180;

// Marks of a character's size inside a quad, in the quad's upright frame (its first edge's
// length wide, a card's shape), only those in its inner part: its border and whatever lies
// beyond say nothing. Empty when the quad is too small to tell.
std::vector<cv::Point2f> marksInside(const cv::Mat& ink, const Quad& q)
{
    const double L = dist(q[0], q[1]);
    const double H = L / kAspect;
    if (L < 20)
        return {};
    const Quad frame = {{0, 0}, {float(L), 0}, {float(L), float(H)}, {0, float(H)}};
    const cv::Mat M = cv::getPerspectiveTransform(q, frame);
    const cv::Rect box = cv::boundingRect(q) & cv::Rect(0, 0, ink.cols, ink.rows);
    if (box.empty())
        return {};
    // Only marks of a character's size: a stamp's frame and its large characters, laid across
    // the card, line up at the stamp's turn, and the portrait lines up at none.
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink(box), labels, stats, centroids, 8, CV_32S);
    const int largest = std::max(3, int(0.06 * L));
    std::vector<uchar> small(n, 0);
    for (int i = 1; i < n; ++i)
        small[i] = std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) <= largest;
    std::vector<cv::Point2f> in, out;
    for (int y = 0; y < labels.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (l[x] > 0 && small[l[x]])
                in.emplace_back(float(x + box.x), float(y + box.y));
    }
    if (in.size() < 50)
        return {};
    cv::perspectiveTransform(in, out, M);
    std::vector<cv::Point2f> inner;
    for (const cv::Point2f& p : out)
        if (p.x > 0.05 * L && p.x < 0.95 * L && p.y > 0.05 * H && p.y < 0.95 * H)
            inner.push_back(p);
    return inner;
}

// Print inside a card runs along its long edge. A block of print that is no card's (a copy's
// stamp with its frame, laid across the card's lines) gives a guess turned against the print
// it holds. The turn (radians, from the first edge towards the last) at which the ink inside
// the quad lines up in the sharpest rows; 0 when no turn within reach lines it up clearly better.
// clear: how much sharper the rows are at that turn than along the guess.
double printTurn(const cv::Mat& ink, const Quad& q, double* clear = nullptr)
{
    const double L = dist(q[0], q[1]);
    const double H = L / kAspect;
    const std::vector<cv::Point2f> inner = marksInside(ink, q);
    if (inner.size() < 50)
        return 0;
    const int bins = int(2 * H) + 2;
    auto sharpness = [&](double a) {
        const double c = std::cos(a), s = std::sin(a);
        std::vector<double> rows(bins, 0.0);
        for (const cv::Point2f& p : inner) {
            const int b = int(std::lround(p.y * c - (p.x - L / 2) * s + H / 2));
            if (b >= 0 && b < bins)
                rows[b] += 1;
        }
        double sq = 0;
        for (double r : rows)
            sq += r * r;
        return sq;
    };
    const double step = CV_PI / 360, reach = 20 * CV_PI / 180;
    double best = 0, level = sharpness(0), bestScore = level;
    for (double a = -reach; a <= reach + 1e-9; a += step) {
        const double v = sharpness(a);
        if (v > bestScore) {
            bestScore = v;
            best = a;
        }
    }
    // A few degrees are the card's own perspective or the fit's play, which the border's fit
    // that follows takes up; rows much sharper at a clear turn are print that runs across the
    // guess.
    if (std::abs(best) < kLeastTurn || std::abs(best) > reach - 2 * CV_PI / 180 || bestScore < 1.12 * level)
        return 0;
    if (clear)
        *clear = bestScore / level;
    return best;
}

// Rows of print this much sharper turned than along a guess are print running across it.
constexpr double kClearTurn = 2.0;

// How much more the marks of a character's size inside a quad line up across it (along
// its short edge) than along it, each against marks strewn evenly. Print inside a card runs
// along its long edge; the two sides of a page lying one above the other make a block of
// print of about a card's shape standing on end, whose lines run across it.
double printAcross(const cv::Mat& ink, const Quad& q)
{
    const double L = dist(q[0], q[1]);
    const double H = L / kAspect;
    const std::vector<cv::Point2f> inner = marksInside(ink, q);
    if (inner.size() < 50)
        return 0;
    std::vector<double> rows(size_t(H) + 1, 0.0), cols(size_t(L) + 1, 0.0);
    for (const cv::Point2f& p : inner) {
        rows[size_t(p.y)] += 1;
        cols[size_t(p.x)] += 1;
    }
    // Even marks spread over n lines give a sum of squares of count^2 / n.
    const double count = double(inner.size());
    auto peaked = [&](const std::vector<double>& v, double span) {
        double sq = 0;
        for (double r : v)
            sq += r * r;
        return sq * span / (count * count);
    };
    return peaked(cols, 0.9 * L) / std::max(1e-9, peaked(rows, 0.9 * H));
}

// Lines of a card's print line up at most a little better across it than along it (a column
// of labels, a portrait's edge); a page's lines taken on end do so several times over.
constexpr double kAcrossPrint = 2.0;

// The quad turned about c by a (radians, from the first edge towards the last).
Quad turnedQuad(const Quad& q, cv::Point2f c, double a)
{
    cv::Point2f x = q[1] - q[0], y = q[3] - q[0];
    x *= float(1 / std::max(1e-6, dist(q[0], q[1])));
    y *= float(1 / std::max(1e-6, dist(q[0], q[3])));
    const float cs = float(std::cos(a)), sn = float(std::sin(a));
    const cv::Point2f nx = x * cs + y * sn, ny = y * cs - x * sn;
    Quad out;
    for (const cv::Point2f& p : q) {
        const cv::Point2f d = p - c;
        const float u = d.dot(x), v = d.dot(y);
        out.push_back(c + nx * u + ny * v);
    }
    return out;
}

bool inside(const Quad& q, cv::Point2f p)
{
    std::vector<cv::Point2f> poly(q.begin(), q.end());
    return cv::pointPolygonTest(poly, p, false) >= 0;
}

// Two outlines stand apart when neither holds the other's centre.
bool apart(const Quad& a, const Quad& b) { return !inside(a, centre(b)) && !inside(b, centre(a)); }

struct Found {
    Side side = Side::Front;
    double score = -1;
    double loose = -1;   // the same outline, its rows let drift a little: for accepting only
    bool border = false; // the outline is a card's border, not placed by print
    Quad quad;           // working coordinates, upright order
};

// Straightens the region around a quad, fits the card's layout there and gives the card's
// side, its way up and its quad (the fitted one when slack lets the fit move it).
Found evaluate(const Working& w, const Quad& quad, double slack, bool keepQuad,
               std::optional<Side> only = std::nullopt)
{
    constexpr float CW = 200, CH = CW / kAspect, MX = 50, MY = 32;
    const Quad frame = {{MX, MY}, {MX + CW, MY}, {MX + CW, MY + CH}, {MX, MY + CH}};
    const cv::Mat M = cv::getPerspectiveTransform(quad, frame);
    const cv::Size size(int(CW + 2 * MX), int(CH + 2 * MY));
    // Beyond the picture: white ground, no print.
    const bool grey = w.maps.channels() == 2;
    cv::Mat maps;
    cv::warpPerspective(w.maps, maps, M, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        grey ? cv::Scalar(255, 0) : cv::Scalar(255, 255, 0));
    std::vector<cv::Mat> ch;
    cv::split(maps, ch);
    const cv::Mat& value = ch[grey ? 0 : 1];
    const cv::Mat& ink = ch.back();
    const cv::Rect2d card(MX, MY, CW, CH);
    LayoutFit fit = FitLayout(MakeLayoutView(ch[0], value, ink, card), card, slack, only);
    Found f;
    f.side = fit.side;
    f.score = fit.score;
    f.loose = fit.loose;
    Quad q;
    if (keepQuad) {
        q = quad;
    } else {
        const cv::Rect2d& r = fit.card;
        Quad in = {{float(r.x), float(r.y)}, {float(r.x + r.width), float(r.y)},
                   {float(r.x + r.width), float(r.y + r.height)}, {float(r.x), float(r.y + r.height)}};
        cv::perspectiveTransform(in, q, M.inv());
    }
    if (fit.turned)
        std::rotate(q.begin(), q.begin() + 2, q.end());
    f.quad = q;
    return f;
}

double sample(const cv::Mat& grey, cv::Point2f p)
{
    const int x = int(std::floor(p.x)), y = int(std::floor(p.y));
    if (x < 0 || y < 0 || x + 1 >= grey.cols || y + 1 >= grey.rows)
        return -1;
    const float fx = p.x - x, fy = p.y - y;
    const uchar* a = grey.ptr<uchar>(y) + x;
    const uchar* b = grey.ptr<uchar>(y + 1) + x;
    return (a[0] * (1 - fx) + a[1] * fx) * (1 - fy) + (b[0] * (1 - fx) + b[1] * fx) * fy;
}

// The step across a card's border, as seen along each side's normal.
struct Gradient {
    cv::Mat gx, gy; // CV_32F, of the lightly smoothed grey working image
};

Gradient gradientOf(const cv::Mat& grey)
{
    Gradient g;
    cv::Mat smooth;
    cv::GaussianBlur(grey, smooth, cv::Size(5, 5), 1.2);
    cv::Sobel(smooth, g.gx, CV_32F, 1, 0);
    cv::Sobel(smooth, g.gy, CV_32F, 0, 1);
    return g;
}

struct Line {
    cv::Point2f p, d;
};

// The border line near one side of a rough outline, fitted on its own: along the side, the
// strongest steps across it within a band, then the line most of them share with one sign
// (the card lighter or darker than what lies beyond all along). Under perspective the sides
// of a card are not parallel and not where a rectangle would put them, so each side is free
// to move and turn. Empty when the border does not show along enough of the side.
// Whether the points of a line found along a side have a card's bare margin just inside
// them: the card's ground, no print. The print's own straight edges have print beside them;
// the border of another card lying near has the bed there.
bool bareMarginInside(const cv::Mat& grey, const cv::Mat& ink, const std::vector<cv::Point2f>& on,
                      cv::Point2f n, double margin, double ground)
{
    int marked = 0, seen = 0;
    std::vector<uchar> levels;
    for (const cv::Point2f& p : on)
        for (double s = 2; s <= margin; s += 1) {
            const cv::Point ip(p - n * float(s));
            if (ip.x < 0 || ip.y < 0 || ip.x >= ink.cols || ip.y >= ink.rows)
                continue;
            ++seen;
            marked += ink.at<uchar>(ip) > 0;
            levels.push_back(grey.at<uchar>(ip));
        }
    if (seen == 0 || marked > 0.04 * seen)
        return false;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return std::abs(levels[levels.size() / 2] - ground) < 0.4 * std::max(ground, 40.0);
}

std::optional<Line> fitSide(const Gradient& g, const cv::Mat& grey, const cv::Mat& ink, double ground,
                            cv::Point2f a, cv::Point2f b, cv::Point2f n, double reach, double margin)
{
    constexpr int kPlaces = 48, kPeaks = 3;
    constexpr double kMinStep = 24; // Sobel units on the smoothed image: a step of about 6 grey levels
    const cv::Rect inside(1, 1, g.gx.cols - 2, g.gx.rows - 2);
    struct Point {
        cv::Point2f p;
        float strength; // signed: positive where it is lighter beyond the side
        int place;
    };
    std::vector<Point> pts;
    const double len = dist(a, b);
    const int steps = int(2 * reach);
    std::vector<float> prof(steps + 1);
    for (int j = 0; j < kPlaces; ++j) {
        const double t = 0.04 + 0.92 * j / (kPlaces - 1);
        const cv::Point2f base = a + (b - a) * float(t);
        for (int k = 0; k <= steps; ++k) {
            const cv::Point2f p = base + n * float(k - reach);
            const cv::Point ip(int(std::lround(p.x)), int(std::lround(p.y)));
            prof[k] = inside.contains(ip)
                          ? g.gx.at<float>(ip) * n.x + g.gy.at<float>(ip) * n.y
                          : 0.f;
        }
        // The strongest few peaks of the step's size along the normal.
        std::vector<std::pair<float, int>> peaks;
        for (int k = 1; k < steps; ++k) {
            const float m = std::abs(prof[k]);
            if (m >= kMinStep && m >= std::abs(prof[k - 1]) && m > std::abs(prof[k + 1]))
                peaks.push_back({m, k});
        }
        std::sort(peaks.begin(), peaks.end(), [](auto& x, auto& y) { return x.first > y.first; });
        if (peaks.size() > kPeaks)
            peaks.resize(kPeaks);
        for (auto [m, k] : peaks) {
            // Sub-pixel place of the peak.
            const float l = std::abs(prof[k - 1]), r = std::abs(prof[k + 1]);
            const float den = l - 2 * m + r;
            const float off = den < 0 ? 0.5f * (l - r) / den : 0.f;
            pts.push_back({base + n * float(k + off - reach), prof[k], j});
        }
    }
    if (pts.size() < 2)
        return std::nullopt;
    const cv::Point2f u = (b - a) * float(1 / len);
    constexpr double kTol = 1.5;
    const double maxTurn = std::sin(0.3);
    // Support of a line: the places with a point of the line's sign near it, weighed by
    // their step, and those points.
    auto support = [&](cv::Point2f p, cv::Point2f d, bool lighter, std::vector<cv::Point2f>* in) {
        cv::Point2f nn(-d.y, d.x);
        int last = -1, count = 0;
        double weight = 0;
        for (const Point& q : pts) {
            if ((q.strength > 0) != lighter || std::abs((q.p - p).dot(nn)) > kTol)
                continue;
            if (q.place != last)
                ++count, weight += std::abs(q.strength);
            last = q.place;
            if (in)
                in->push_back(q.p);
        }
        return std::make_pair(count, weight);
    };
    // Every line through two points far enough apart, with its support and how far out it
    // lies at the side's middle.
    struct Hypothesis {
        int count;
        double weight, offset;
        size_t i, j;
    };
    std::vector<Hypothesis> hyps;
    int bestCount = 0;
    const cv::Point2f mid = (a + b) * 0.5f;
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = i + 1; j < pts.size(); ++j) {
            if (pts[j].place - pts[i].place < kPlaces / 3 || (pts[i].strength > 0) != (pts[j].strength > 0))
                continue;
            cv::Point2f d = pts[j].p - pts[i].p;
            d *= float(1 / std::hypot(d.x, d.y));
            if (std::abs(d.dot(n)) > maxTurn)
                continue;
            const auto [count, weight] = support(pts[i].p, d, pts[i].strength > 0, nullptr);
            if (count < kPlaces * 0.6)
                continue;
            const double t = (mid - pts[i].p).dot(u) / d.dot(u);
            hyps.push_back({count, weight, (pts[i].p + d * float(t) - mid).dot(n), i, j});
            bestCount = std::max(bestCount, count);
        }
    // The border is the outermost of the well supported lines; the print's own straight
    // edges (the number line, the portrait) lie inside it, with print just inside them where
    // the border has a bare margin.
    std::sort(hyps.begin(), hyps.end(), [](const Hypothesis& x, const Hypothesis& y) {
        return x.offset > y.offset || (x.offset == y.offset && x.weight > y.weight);
    });
    double tried = 1e9;
    for (const Hypothesis& hy : hyps) {
        if (hy.count < 0.75 * bestCount || hy.offset > tried - 2)
            continue;
        tried = hy.offset;
        // The line refitted to its points, twice.
        const bool lighter = pts[hy.i].strength > 0;
        Line line{pts[hy.i].p, pts[hy.j].p - pts[hy.i].p};
        line.d *= float(1 / std::hypot(line.d.x, line.d.y));
        std::vector<cv::Point2f> in;
        for (int round = 0; round < 2; ++round) {
            in.clear();
            support(line.p, line.d, lighter, &in);
            if (in.size() < 2)
                break;
            cv::Vec4f f;
            cv::fitLine(in, f, cv::DIST_HUBER, 0, 0.01, 0.01);
            line = {{f[2], f[3]}, {f[0], f[1]}};
        }
        if (in.size() < 2 || std::abs(line.d.dot(n)) > maxTurn)
            continue;
        if (line.d.dot(u) < 0)
            line.d = -line.d;
        if (!bareMarginInside(grey, ink, in, n, margin, ground))
            continue;
        return line;
    }
    return std::nullopt;
}

// Moves each side of a card onto the card's border where the border shows: for each side,
// the line near it (moved and turned a little) along which the step across is strongest and
// alike from end to end. Sides whose border does not show stay.
Quad snapToBorder(const cv::Mat& grey, const cv::Mat& ink, const Gradient* grad, const Quad& q,
                  bool fitOnly = false, double far = 0.2)
{
    const cv::Point2f c = centre(q);
    const double h = std::min(dist(q[0], q[3]), dist(q[1], q[2]));
    const double reach = 0.15 * h;
    // The card's ground: the middle level of its inner part.
    std::vector<uchar> levels;
    for (int iy = 1; iy < 10; ++iy)
        for (int ix = 1; ix < 10; ++ix) {
            const float u = 0.1f + 0.08f * ix, v = 0.1f + 0.08f * iy;
            const cv::Point2f top = q[0] + (q[1] - q[0]) * u, bottom = q[3] + (q[2] - q[3]) * u;
            const cv::Point ip(top + (bottom - top) * v);
            if (ip.x >= 0 && ip.y >= 0 && ip.x < grey.cols && ip.y < grey.rows)
                levels.push_back(grey.at<uchar>(ip));
        }
    double ground = 128;
    if (!levels.empty()) {
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        ground = levels[levels.size() / 2];
    }
    const double step = std::max(0.5, reach / 50);
    constexpr int kSamples = 12, kTurns = 5;
    constexpr double kTurnStep = 0.018; // radians
    Line lines[4];
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f a = q[i], b = q[(i + 1) % 4];
        const double len = dist(a, b);
        cv::Point2f n(-(b - a).y, (b - a).x);
        n *= float(1 / len);
        if (n.dot(a - c) < 0)
            n = -n;
        lines[i] = {a, b - a};
        if (auto l = grad ? fitSide(*grad, grey, ink, ground, a, b, n, far * h, 0.06 * h) : std::nullopt) {
            lines[i] = *l;
            continue;
        }
        if (fitOnly)
            continue;
        double best = 0, bestOff = 0, bestTurn = 0;
        for (int k = -kTurns; k <= kTurns; ++k) {
            const double slope = std::tan(k * kTurnStep) * len; // change of offset end to end
            for (double off = -reach; off <= reach; off += step) {
                double g[kSamples], sum = 0;
                bool ok = true;
                for (int j = 0; j < kSamples && ok; ++j) {
                    const double t = 0.08 + 0.84 * j / (kSamples - 1);
                    const cv::Point2f p = a + (b - a) * float(t) + n * float(off + (t - 0.5) * slope);
                    const double out = sample(grey, p + n * 2.f), in = sample(grey, p - n * 2.f);
                    ok = out >= 0 && in >= 0;
                    g[j] = out - in;
                    sum += g[j];
                }
                if (!ok)
                    continue;
                const double mean = sum / kSamples;
                if (std::abs(mean) < 6)
                    continue;
                int alike = 0;
                for (double v : g)
                    alike += v * mean > 0 && std::abs(v) > 0.4 * std::abs(mean);
                if (alike < kSamples - 2)
                    continue;
                const double score =
                    std::abs(mean) * (1 - 0.2 * std::abs(off) / reach) * (1 - 0.02 * std::abs(k));
                if (score > best)
                    best = score, bestOff = off, bestTurn = slope;
            }
        }
        if (best > 0) {
            const cv::Point2f p0 = a + n * float(bestOff - 0.5 * bestTurn);
            const cv::Point2f p1 = b + n * float(bestOff + 0.5 * bestTurn);
            lines[i] = {p0, p1 - p0};
        }
    }
    Quad out(4);
    for (int i = 0; i < 4; ++i) {
        const Line& l0 = lines[(i + 3) % 4];
        const Line& l1 = lines[i];
        const double den = l0.d.x * l1.d.y - l0.d.y * l1.d.x;
        if (std::abs(den) < 1e-6)
            return q;
        const cv::Point2f w = l1.p - l0.p;
        const double t = (w.x * l1.d.y - w.y * l1.d.x) / den;
        out[i] = l0.p + l0.d * float(t);
        if (dist(out[i], q[i]) > 0.35 * h)
            return q;
    }
    std::vector<cv::Point> poly;
    for (auto& p : out)
        poly.push_back(cv::Point(int(p.x), int(p.y)));
    if (!cv::isContourConvex(poly))
        return q;
    return out;
}

cv::Mat warpCard(const cv::Mat& scan, const Quad& quad)
{
    const Quad dst = {{0, 0}, {float(kCardW), 0}, {float(kCardW), float(kCardH)}, {0, float(kCardH)}};
    // Only the part of the scan under the card, shrunk first when it is much finer than the
    // card image so the warp does not alias fine print.
    cv::Rect box = cv::boundingRect(quad) & cv::Rect(0, 0, scan.cols, scan.rows);
    if (box.area() == 0)
        box = cv::Rect(0, 0, scan.cols, scan.rows);
    Quad q = quad;
    for (auto& p : q)
        p -= cv::Point2f(float(box.x), float(box.y));
    cv::Mat src = scan(box);
    const double side = dist(quad[0], quad[1]);
    const int k = int(side / (1.2 * kCardW));
    if (k >= 2) {
        // Whole blocks averaged: fast, and still finer than the card image.
        cv::Mat small;
        cv::resize(src(cv::Rect(0, 0, src.cols / k * k, src.rows / k * k)), small,
                   cv::Size(src.cols / k, src.rows / k), 0, 0, cv::INTER_AREA);
        src = small;
        for (auto& p : q)
            p *= float(1.0 / k);
    }
    cv::Mat out;
    cv::warpPerspective(src, out, cv::getPerspectiveTransform(q, dst), cv::Size(kCardW, kCardH),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// Which edges of a located front cut into its number line: an outline taken from a copy's
// faint edge can fall inside the print. Digits cut at the right or bottom edge stand alone
// there, with paper above and below (or on either side); a strip of bed along an edge does
// not.
constexpr double kFineCard = 450; // pixels across the card in the scan
constexpr float kWidenRight = 0.04f, kWidenBottom = 0.06f;
// A thumb over a phone photo's corner may hide a fifth of the card's length.
constexpr int kWidenRounds = 6;

struct Cut {
    bool right = false, bottom = false;
    // Where the cut digits stand: their rows at the right edge, their columns at the bottom.
    int top = 0, height = 0;
    std::vector<cv::Range> columns;
};

// The darkest channel: black print is dark in it, a red stamp or blue labels are not.
cv::Mat valueOf(const cv::Mat& image)
{
    if (image.channels() != 3)
        return image;
    std::vector<cv::Mat> ch;
    cv::split(image, ch);
    return cv::max(cv::max(ch[0], ch[1]), ch[2]);
}

double paperOf(const cv::Mat& v)
{
    cv::Mat sorted = v.clone().reshape(1, 1);
    cv::sort(sorted, sorted, cv::SORT_ASCENDING);
    return sorted.at<uchar>(int(0.9 * (sorted.cols - 1)));
}

Cut cutPrint(const cv::Mat& image)
{
    const cv::Mat value = valueOf(image);
    const int W = value.cols, H = value.rows;
    struct Piece {
        cv::Rect box;
        bool cut;
    };
    auto pieces = [&](const cv::Rect& r, bool right) {
        const cv::Mat v = value(r);
        cv::Mat ink = v < 0.6 * paperOf(v), labels, stats, cents;
        // The card's own edge, a faint line along the cut, is no print.
        cv::Mat edges;
        cv::morphologyEx(ink, edges, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, right ? cv::Size(1, int(0.12 * H)) : cv::Size(int(0.12 * W), 1)));
        cv::dilate(edges, edges, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
        ink &= ~edges;
        const int n = cv::connectedComponentsWithStats(ink, labels, stats, cents, 8, CV_32S);
        std::vector<Piece> out;
        for (int i = 1; i < n; ++i) {
            const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
            const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            if (stats.at<int>(i, cv::CC_STAT_AREA) < 0.15 * w * h || std::max(w, h) < 0.012 * W)
                continue;
            // A digit ending closer to the right edge than half its height is cut as well: the
            // number stands well clear of a whole card's edge.
            const bool cut = right ? (x + w >= r.width - std::max(4, h / 2) && y > 0 && y + h < r.height && h > 0.02 * H && h < 0.09 * H)
                                   : (y + h >= r.height - 4 && x > 0 && x + w < r.width && w < 0.06 * W);
            out.push_back({cv::Rect(x, y, w, h) + r.tl(), cut});
        }
        return out;
    };
    Cut c;
    // At the right edge: a cut piece in line with whole digits of the number before it (the
    // dashes of a card's rim or a bed's edge have no digits beside them).
    const cv::Rect rightStrip(int(0.82 * W), int(0.74 * H), W - int(0.82 * W), int(0.22 * H));
    std::vector<Piece> atRight = pieces(rightStrip, true);
    // A digit cut where its strokes cross (an X, a 4) leaves pieces above each other at the
    // edge: together they stand as tall as the digit.
    for (size_t i = 0; i < atRight.size(); ++i)
        for (size_t j = i + 1; j < atRight.size(); ++j) {
            cv::Rect& a = atRight[i].box;
            const cv::Rect& b = atRight[j].box;
            const int gap = std::max(a.y, b.y) - std::min(a.y + a.height, b.y + b.height);
            if (atRight[i].cut && atRight[j].cut && gap <= std::max(2, int(0.01 * H)) &&
                (a | b).height < 0.09 * H) {
                a |= b;
                atRight.erase(atRight.begin() + j);
                j = i;
            }
        }
    for (const Piece& p : atRight) {
        if (!p.cut)
            continue;
        int digits = 0;
        for (const Piece& o : atRight)
            digits += !o.cut && o.box.height > 0.7 * p.box.height && o.box.height < 1.4 * p.box.height &&
                      std::abs((o.box.y + o.box.height / 2) - (p.box.y + p.box.height / 2)) < 0.25 * p.box.height &&
                      o.box.width < 0.06 * W;
        if (digits >= 2) {
            c.right = true;
            c.top = p.box.y;
            c.height = p.box.height;
            break;
        }
    }
    // At the bottom: three or more cut pieces whose tops stand level, as digits' do.
    const cv::Rect bottomStrip(int(0.33 * W), int(0.88 * H), int(0.64 * W), H - int(0.88 * H));
    std::vector<cv::Rect> cut;
    for (const Piece& p : pieces(bottomStrip, false))
        if (p.cut)
            cut.push_back(p.box);
    for (const cv::Rect& a : cut) {
        std::vector<cv::Range> level;
        for (const cv::Rect& b : cut)
            if (std::abs(a.y - b.y) < 0.015 * H)
                level.emplace_back(b.x, b.x + b.width);
        if (level.size() >= 3) {
            c.bottom = true;
            c.columns = level;
            break;
        }
    }
    return c;
}

// Whether a front widened past an edge shows there what a cut number would: the rest of the
// digits just beyond the old edge, with the card's paper around them. A bed beyond the edge,
// light or dark, shows neither. The paper is the card's just inside the old edge, by the cut
// digits: a shadow or light falling off across a photo leaves that end of the card darker
// than the rest.
bool revealsNumber(const cv::Mat& widened, const Cut& cut, bool right)
{
    const cv::Mat value = valueOf(widened);
    const int W = value.cols, H = value.rows;
    const cv::Rect all(0, 0, W, H);
    cv::Rect inside;
    if (right) {
        const int x0 = int(W / (1 + kWidenRight)), dx = std::max(4, int(0.02 * W));
        inside = cv::Rect(x0 - 3 * dx, cut.top - cut.height, 3 * dx, 3 * cut.height) & all;
    } else if (!cut.columns.empty()) {
        const int y0 = int(H / (1 + kWidenBottom)), dy = std::max(4, int(0.02 * H));
        const int xOff = int(0.33 * W);
        int lo = W, hi = 0;
        for (const cv::Range& r : cut.columns) {
            lo = std::min(lo, xOff + r.start);
            hi = std::max(hi, xOff + r.end);
        }
        inside = cv::Rect(cv::Point(lo, y0 - 3 * dy), cv::Point(hi, y0)) & all;
    }
    const double paper = inside.area() > 16 ? paperOf(value(inside)) : paperOf(value);
    auto inkIn = [&](const cv::Rect& r) {
        const cv::Rect in = r & all;
        return in.area() > 0 ? cv::countNonZero(value(in) < 0.6 * paper) / double(in.area()) : 0.0;
    };
    auto levelOf = [&](const cv::Rect& r) {
        const cv::Rect in = r & all;
        return in.area() > 0 ? cv::mean(value(in))[0] : 0.0;
    };
    if (right) {
        const int x0 = int(W / (1 + kWidenRight)), dx = std::max(4, int(0.02 * W));
        const int h = cut.height;
        const cv::Rect row(x0, cut.top, dx, h);
        const cv::Rect above(x0, cut.top - h, dx, h * 2 / 3), below(x0, cut.top + h + h / 3, dx, h * 2 / 3);
        return inkIn(row) > 0.04 && inkIn(above) < 0.03 && inkIn(below) < 0.03 &&
               levelOf(above) > 0.75 * paper && levelOf(below) > 0.75 * paper;
    }
    const int y0 = int(H / (1 + kWidenBottom)), dy = std::max(4, int(0.02 * H));
    // The strip's columns under the cut digits, and those between them.
    const int xOff = int(0.33 * W);
    std::vector<uchar> under(W, 0);
    int lo = W, hi = 0;
    for (const cv::Range& r : cut.columns) {
        for (int x = std::max(0, xOff + r.start); x < std::min(W, xOff + r.end); ++x)
            under[x] = 1;
        lo = std::min(lo, xOff + r.start);
        hi = std::max(hi, xOff + r.end);
    }
    if (y0 + dy > H)
        return false;
    const cv::Mat strip = value(cv::Rect(0, y0, W, dy));
    long inkUnder = 0, nUnder = 0;
    std::vector<uchar> between;
    for (int y = 0; y < strip.rows; ++y)
        for (int x = std::max(0, lo); x < std::min(W, hi); ++x) {
            const uchar g = strip.at<uchar>(y, x);
            if (under[x]) {
                ++nUnder;
                inkUnder += g < 0.6 * paper;
            } else if ((x == 0 || !under[x - 1]) && (x + 1 >= W || !under[x + 1])) {
                between.push_back(g);
            }
        }
    if (nUnder == 0 || between.empty())
        return false;
    std::nth_element(between.begin(), between.begin() + between.size() / 2, between.end());
    return inkUnder > 0.05 * nUnder && between[between.size() / 2] > 0.75 * paper;
}

// The step across each of a quad's four borders in grey levels: along each side, the middle
// step across it, with its sign (a card's edge is lighter or darker than what lies beyond all
// along; the noise of a copy's paper is neither). A side beyond the picture (a tight crop) has
// none (-1).
std::array<double, 4> borderSteps(const cv::Mat& grey, const Quad& q)
{
    const cv::Point2f c = centre(q);
    std::array<double, 4> out;
    for (int i = 0; i < 4; ++i) {
        out[i] = -1;
        const cv::Point2f a = q[i], b = q[(i + 1) % 4];
        cv::Point2f n(-(b - a).y, (b - a).x);
        n *= float(1 / dist(a, b));
        if (n.dot(a - c) < 0)
            n = -n;
        std::vector<double> steps;
        for (int j = 0; j < 24; ++j) {
            const cv::Point2f p = a + (b - a) * float(0.1 + 0.8 * j / 23);
            const double out = sample(grey, p + n * 3.f), in = sample(grey, p - n * 3.f);
            if (out >= 0 && in >= 0)
                steps.push_back(out - in);
        }
        if (steps.size() < 12)
            continue;
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        out[i] = std::abs(steps[steps.size() / 2]);
    }
    return out;
}

// The weakest of four borders' steps; a side beyond the picture does not count.
double weakestStep(const std::array<double, 4>& steps)
{
    double weakest = 255;
    for (double s : steps)
        if (s >= 0)
            weakest = std::min(weakest, s);
    return weakest;
}

// The weakest of a quad's four borders.
double borderStep(const cv::Mat& grey, const Quad& q)
{
    return weakestStep(borderSteps(grey, q));
}

// A border this faint (grey levels) may have been missed: a copy's card on its page, a white
// card on white paper.
constexpr double kFaintBorder = 1.5;
// A border this strong (grey levels) is a card's edge, not the noise of a copy's paper.
constexpr double kClearBorder = 8;
// How far the print may put a card's edges from its outline before the print is believed (a
// share of the card's width and height): more than the print's registration against the edge.
constexpr double kPrintOffX = 0.025, kPrintOffY = 0.04;

// The outline of a front whose border is faint, placed by its print: the number line and the
// name fix where the card's edges lie. Empty when the print does not place it, or places it
// where the outline already is.
std::optional<Quad> outlineFromPrint(const cv::Mat& lifted, const Quad& quad)
{
    FrontLayout layout = LayoutFront(lifted);
    Quad q = quad;
    if (!layout.anchored) {
        // Turned the wrong way by a faint copy's print.
        cv::Mat turned;
        cv::rotate(lifted, turned, cv::ROTATE_180);
        layout = LayoutFront(turned);
        if (!layout.anchored)
            return std::nullopt;
        std::rotate(q.begin(), q.begin() + 2, q.end());
    }
    const PrintFrame& f = layout.frame;
    if (!layout.scaled)
        return std::nullopt;
    const double W = f.w, H = f.h;
    const double x0 = f.x(0), x1 = f.x(1), y0 = f.y(0), y1 = f.y(1);
    if (std::max(std::abs(x0), std::abs(x1 - W)) < kPrintOffX * W &&
        std::max(std::abs(y0), std::abs(y1 - H)) < kPrintOffY * H)
        return std::nullopt;
    // From the print's level view back to the located card, then to the scan.
    std::vector<cv::Point2f> corners = {{float(x0), float(y0)}, {float(x1), float(y0)},
                                        {float(x1), float(y1)}, {float(x0), float(y1)}};
    cv::Mat back;
    cv::invertAffineTransform(cv::getRotationMatrix2D(cv::Point2f(W / 2.0f, H / 2.0f), layout.angle, 1), back);
    cv::transform(corners, corners, back);
    const Quad card = {{0, 0}, {float(W), 0}, {float(W), float(H)}, {0, float(H)}};
    Quad out;
    cv::perspectiveTransform(corners, out, cv::getPerspectiveTransform(card, q));
    return out;
}

// How far the print of a located card may lean (its columns against its rows, as slopes:
// pixels across per pixel along) before its outline is set again by it: below this a careful
// outline and the print's own registration, or a stamp's remnants, differ as much.
constexpr double kLeanSlope = 0.05;
// How much the rows' slopes at the top and at the number line may differ before the card is
// taken to be seen under a perspective its outline missed.
constexpr double kFanSlope = 0.05;
// The widest lean looked for: a thumb over a corner pulls that corner of the outline a fifth
// of the card's length along an edge.
constexpr double kMaxLean = 0.3;
// Columns lean further: a corner pulled along a long edge leans the labels' column most.
constexpr double kMaxColumnLean = 0.5;
// How many runs of print must begin on one column, a share of the rows looked at, for it to
// be the labels' or the values' left edge.
constexpr double kColumnStarts = 0.15;
// How many more beginnings a leaning column must line up than an upright one to be believed.
constexpr double kClearColumn = 1.5;
// How much worse the layout may fit an outline set square to the print than the one it came
// from: the fit is made on a coarse view, where a lean of a few degrees costs little.
constexpr double kLeanFitLoss = 0.05;

// Marks of a character's size on a located card, at a fixed working width: the portrait, the
// card's edges and the background's lines say nothing of the print's directions.
std::vector<cv::Point2f> printMarks(const cv::Mat& card, double& scale)
{
    const cv::Mat mask = PrintMask(card, false, true);
    cv::Mat small;
    scale = std::min(1.0, 400.0 / mask.cols);
    cv::resize(mask, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat labels, stats, cents, bin = small > 96;
    const int n = cv::connectedComponentsWithStats(bin, labels, stats, cents, 8, CV_32S);
    std::vector<uchar> keep(size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        keep[size_t(i)] = h <= 0.08 * small.rows && w <= 0.12 * small.cols && std::max(w, h) >= 2;
    }
    std::vector<cv::Point2f> out;
    for (int y = 0; y < small.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        for (int x = 0; x < small.cols; ++x)
            if (keep[size_t(l[x])])
                out.emplace_back(float(x), float(y));
    }
    return out;
}

// A direction the print runs in: its slope (change of y per unit of x for rows, of x per unit
// of y for columns) and a point on it. NaN where too little print tells.
struct Lean {
    double slope = std::numeric_limits<double>::quiet_NaN();
    cv::Point2f middle;
};

// The slope along which the print in a region lines up in the sharpest rows, through the
// print's middle.
Lean rowLean(const std::vector<cv::Point2f>& pts, const cv::Rect2f& region)
{
    std::vector<cv::Point2f> in;
    cv::Point2f sum(0, 0);
    for (const cv::Point2f& p : pts)
        if (region.contains(p)) {
            in.push_back(p);
            sum += p;
        }
    Lean lean;
    if (in.size() < 200)
        return lean;
    lean.middle = sum * (1.0f / float(in.size()));
    const float xm = lean.middle.x;
    const int bins = int(std::ceil(region.height + 2 * kMaxLean * region.width)) + 3;
    const float base = region.y - float(kMaxLean) * region.width - 1;
    std::vector<double> hist(static_cast<size_t>(bins), 0.0);
    auto sharpness = [&](double s) {
        std::fill(hist.begin(), hist.end(), 0.0);
        for (const cv::Point2f& p : in) {
            const int b = int(std::lround(p.y - s * (p.x - xm) - base));
            if (b >= 0 && b < bins)
                hist[size_t(b)] += 1;
        }
        double e = 0;
        for (int b = 1; b < bins; ++b)
            e += (hist[size_t(b)] - hist[size_t(b - 1)]) * (hist[size_t(b)] - hist[size_t(b - 1)]);
        return e;
    };
    double best = 0, bestScore = sharpness(0);
    for (double s = -kMaxLean; s <= kMaxLean + 1e-9; s += 0.01) {
        const double e = sharpness(s);
        if (e > bestScore)
            best = s, bestScore = e;
    }
    const double around = best;
    for (double s = around - 0.01; s <= around + 0.01 + 1e-9; s += 0.0025) {
        const double e = sharpness(s);
        if (e > bestScore)
            best = s, bestScore = e;
    }
    lean.slope = best;
    return lean;
}

// Where runs of print begin along each row: marks with no other mark just left of them on
// their row. The labels and the values each begin one above the other; within a line
// characters begin anywhere.
std::vector<cv::Point2f> runStarts(const std::vector<cv::Point2f>& marks, float gap)
{
    std::vector<cv::Point2f> out;
    float row = -1, last = -1e9f;
    for (const cv::Point2f& p : marks) { // in reading order
        if (p.y != row) {
            row = p.y;
            last = -1e9f;
        }
        if (p.x - last > gap)
            out.push_back(p);
        last = p.x;
    }
    return out;
}

// The column that the most runs of print begin on, within a region: its slope (change of x per
// unit of y) and a point on it. Each slope's columns are counted over a narrow window; the
// slope whose best column holds the most beginnings wins.
Lean columnLean(const std::vector<cv::Point2f>& starts, const cv::Rect2f& region)
{
    std::vector<cv::Point2f> in;
    for (const cv::Point2f& p : starts)
        if (region.contains(p))
            in.push_back(p);
    Lean lean;
    if (in.size() < 40)
        return lean;
    const float ym = region.y + region.height / 2;
    const float base = region.x - float(kMaxColumnLean) * region.height - 2;
    const int bins = int(std::ceil(region.width + 2 * kMaxColumnLean * region.height)) + 5;
    std::vector<int> hist(static_cast<size_t>(bins), 0);
    auto peak = [&](double k, float* at) {
        std::fill(hist.begin(), hist.end(), 0);
        for (const cv::Point2f& p : in) {
            const int b = int(std::lround(p.x - k * (p.y - ym) - base));
            if (b >= 0 && b < bins)
                ++hist[size_t(b)];
        }
        int best = 0;
        for (int b = 1; b + 1 < bins; ++b) {
            const int n = hist[size_t(b - 1)] + hist[size_t(b)] + hist[size_t(b + 1)];
            if (n > best) {
                best = n;
                if (at)
                    *at = float(b) + base;
            }
        }
        return best;
    };
    double best = 0;
    const int upright = peak(0, nullptr);
    int bestCount = upright;
    for (double k = -kMaxColumnLean; k <= kMaxColumnLean + 1e-9; k += 0.005) {
        const int n = peak(k, nullptr);
        if (n > bestCount)
            best = k, bestCount = n;
    }
    // A lean that lines up barely more beginnings than none is the print's own raggedness.
    if (bestCount < kClearColumn * upright)
        best = 0, bestCount = upright;
    // Too few beginnings on one column to be the labels' or the values' left edge.
    if (bestCount < kColumnStarts * region.height)
        return lean;
    float x = 0;
    peak(best, &x);
    lean.slope = best;
    lean.middle = cv::Point2f(x, ym);
    return lean;
}

} // namespace

std::optional<cv::Matx33d> PrintLean(const cv::Mat& card)
{
    if (card.empty())
        return std::nullopt;
    double k = 1;
    const std::vector<cv::Point2f> marks = printMarks(card, k);
    const float W = float(card.cols * k), H = float(card.rows * k);
    // The text rows beside the portrait, the number line, and the left ends of the labels and
    // values, one above the other.
    const Lean top = rowLean(marks, cv::Rect2f(0.02f * W, 0.08f * H, 0.6f * W, 0.64f * H));
    const Lean bottom = rowLean(marks, cv::Rect2f(0.02f * W, 0.74f * H, 0.96f * W, 0.24f * H));
    // Runs begin after a gap wider than a character's strokes stand apart.
    const Lean side = columnLean(runStarts(marks, 0.012f * W), cv::Rect2f(0.0f, 0.08f * H, 0.62f * W, 0.9f * H));
    if (std::isnan(top.slope) || std::isnan(bottom.slope) || std::isnan(side.slope))
        return std::nullopt;
    // Rows and columns turned alike are a turn of the print, which the layout takes up; an
    // outline gone wrong at one corner leans the columns against the rows, or fans the rows.
    const double shear = side.slope + (top.slope + bottom.slope) / 2;
    if (std::abs(shear) < kLeanSlope && std::abs(top.slope - bottom.slope) < kFanSlope)
        return std::nullopt;
    // The outline's far side, beyond the portrait, came from the card's border: where the
    // print leans only at the near side, the outline went wrong there (a thumb over a corner).
    // The labels' column and that side are two upright lines of the card, the top rows and
    // the number line two level ones; their four crossings stand at a rectangle's corners.
    auto rowAt = [](const Lean& row, float x) { return float(row.middle.y + row.slope * (x - row.middle.x)); };
    auto meet = [&](const Lean& row) {
        // y = row.y + s (x - row.x);  x = side.x + c (y - side.y)
        const double s = row.slope, c = side.slope;
        const double x = (side.middle.x + c * (row.middle.y - s * row.middle.x - side.middle.y)) / (1 - c * s);
        return cv::Point2f(float(x), rowAt(row, float(x)));
    };
    const float yt = rowAt(top, W), yb = rowAt(bottom, W);
    const float xl = side.middle.x + float(side.slope) * ((yt + yb) / 2 - side.middle.y);
    const std::vector<cv::Point2f> from = {meet(top), {W, yt}, {W, yb}, meet(bottom)};
    const std::vector<cv::Point2f> to = {{xl, yt}, {W, yt}, {W, yb}, {xl, yb}};
    const cv::Matx33d toSmall(k, 0, 0, 0, k, 0, 0, 0, 1);
    const cv::Matx33d level = cv::Matx33d(cv::getPerspectiveTransform(from, to));
    return toSmall.inv() * level * toSmall;
}

namespace {

// The outline of a front whose print leans or fans out inside it (a thumb over a corner pulled
// that corner along an edge; a perspective the outline missed): the print's rows and its column
// of labels say which way the card's edges run. Empty where the print runs square already.
std::optional<Quad> outlineLevelledByPrint(const cv::Mat& card, const Quad& quad)
{
    const std::optional<cv::Matx33d> level = PrintLean(card);
    if (!level)
        return std::nullopt;
    const Quad rect = {{0, 0}, {float(card.cols), 0}, {float(card.cols), float(card.rows)}, {0, float(card.rows)}};
    Quad inCard, out;
    cv::perspectiveTransform(rect, inCard, cv::Mat(level->inv()));
    cv::perspectiveTransform(inCard, out, cv::getPerspectiveTransform(rect, quad));
    return out;
}

} // namespace

// A back that fitted a little less well than accepted, fitted again with a copy's stamp taken
// off: a stamp across the middle of the back covers its bare ground between the titles and
// the bottom lines, where no single window forgives it. The card is cut from the scan at the
// located size with a margin of the scan around it (where the outside of the outline is
// judged), its stamp lifted, and the layout fitted there, also at the size of the front (side:
// its width in working pixels), which a back fitted on part of its print may have missed; the
// outline comes back in working coordinates.
Found liftedBack(const cv::Mat& scan, const Working& w, const Found& f, double side)
{
    Quad q = f.quad;
    for (auto& p : q)
        p *= float(1 / w.f);
    const float mx = kCardW / 4.f, my = kCardH / 4.f;
    const Quad dst = {{mx, my}, {mx + kCardW, my}, {mx + kCardW, my + kCardH}, {mx, my + kCardH}};
    const cv::Mat M = cv::getPerspectiveTransform(q, dst);
    cv::Mat canvas;
    cv::warpPerspective(scan, canvas, M, cv::Size(kCardW + 2 * int(mx), kCardH + 2 * int(my)),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Rect card(int(mx), int(my), kCardW, kCardH);
    LiftStamp(canvas(card)).copyTo(canvas(card));
    const Working cw = makeWorking(canvas);
    Quad cq = dst;
    for (auto& p : cq)
        p *= float(cw.f);
    Found e = evaluate(cw, cq, kPrintShift, false, Side::Back);
    const float k = float(side / dist(f.quad[0], f.quad[1]));
    if (std::abs(k - 1) > 0.05f) {
        const cv::Point2f c = centre(cq);
        Quad sized = cq;
        for (auto& p : sized)
            p = c + (p - c) * k;
        // The two sides are the same size: where both fit as well, the front's size holds.
        const Found g = evaluate(cw, sized, 0.12, false, Side::Back);
        if (g.score >= e.score - 0.02)
            e = g;
    }
    Quad back;
    for (auto& p : e.quad)
        p *= float(1 / cw.f);
    cv::perspectiveTransform(e.quad, back, M.inv());
    for (auto& p : back)
        p *= float(w.f);
    e.quad = back;
    return e;
}

Location LocateCards(const cv::Mat& scan)
{
    Location loc;
    if (scan.empty() || scan.cols < 64 || scan.rows < 64)
        return loc;
    const Working w = makeWorking(scan);
    // The same outline is often fitted again (a snapped outline that did not move, a side
    // judged once more before its outline is levelled): each fit is made once.
    struct Fitted {
        Quad quad;
        double slack;
        bool keepQuad;
        std::optional<Side> only;
        Found found;
    };
    std::vector<Fitted> fits;
    auto fit = [&](const Quad& q, double slack, bool keepQuad, std::optional<Side> only = std::nullopt) {
        for (const Fitted& f : fits)
            if (f.quad == q && f.slack == slack && f.keepQuad == keepQuad && f.only == only)
                return f.found;
        fits.push_back({q, slack, keepQuad, only, evaluate(w, q, slack, keepQuad, only)});
        return fits.back().found;
    };
    std::vector<Found> found;
    // Cards whose border shows: a tight crop, a card on a darker bed, a card on a light bed.
    std::vector<Quad> shapes = darkBedShapes(w);
    const double aspect = double(std::max(w.grey.cols, w.grey.rows)) / std::min(w.grey.cols, w.grey.rows);
    if (std::abs(aspect - kAspect) < 0.12) {
        const float x = float(w.grey.cols), y = float(w.grey.rows);
        shapes.push_back(orderCorners({{0, 0}, {x, 0}, {x, y}, {0, y}}));
    }
    // A card is never found inside a larger card: that is the larger card's own print. A
    // larger "card" that fits worse is two cards' print taken for one (both sides on a page).
    auto within = [&](const Found& f) {
        const double side = dist(f.quad[0], f.quad[1]);
        for (const Found& o : found) {
            // A border holds a whole card, whose rows may sit off the layout's: its print,
            // part of which fits well on its own, is not taken for a smaller card.
            const double os = o.border ? o.loose : o.score;
            if (&o != &f && os >= kAccept && os > f.score - 0.05 &&
                dist(o.quad[0], o.quad[1]) > 1.4 * side && inside(o.quad, centre(f.quad)))
                return true;
        }
        return false;
    };
    auto bestOf = [&](Side side) {
        const Found* b = nullptr;
        for (const Found& f : found)
            if (f.side == side && f.score >= kAccept && (!b || f.score > b->score) && !within(f))
                b = &f;
        return b;
    };
    auto tryShapes = [&](const std::vector<Quad>& quads) {
        for (const Quad& q : quads) {
            found.push_back(fit(q, kPrintShift, true));
            found.back().border = true;
        }
    };
    tryShapes(shapes);
    if (!bestOf(Side::Front) || bestOf(Side::Front)->score < kSure)
        tryShapes(lightBedShapes(w));
    std::vector<Found> nearMisses; // print that fitted a card less well than accepted
    // Cards found by their print: the border may not show, or a second card may lie beside.
    const Found* front = bestOf(Side::Front);
    if (!front || front->score < kSure ||
        (!bestOf(Side::Back) && cv::contourArea(front->quad) < 0.4 * double(w.grey.total()))) {
        // The guesses worth a fit: those a card already found claims cost nothing, so the
        // many a large card's print makes do not crowd out the other side of a page.
        int fitted = 0;
        for (const Guess& g : printGuesses(w)) {
            // At most the two sides of one card.
            const Found* f0 = bestOf(Side::Front);
            const Found* b0 = bestOf(Side::Back);
            if (f0 && b0 && f0->score >= kSure && b0->score >= kSure)
                break;
            // A card already found claims its place for guesses no larger than itself. One that
            // fits only somewhat well may be both sides of a page taken for one card: it claims
            // only guesses of about its own size, and each side's own print is still fitted; a
            // card taken for part of a larger one claims nothing.
            bool claimed = false;
            const double side = dist(g.quad[0], g.quad[1]);
            for (const Found& f : found) {
                const double fs = dist(f.quad[0], f.quad[1]);
                claimed = claimed || (f.score >= kSure && inside(f.quad, centre(g.quad)) && side < 1.4 * fs &&
                                      (f.score >= kFair || side > 0.8 * fs) && !within(f));
            }
            if (claimed)
                continue;
            if (side < kMinCardWidth)
                continue;
            if (++fitted > 16)
                break;
            double clear = 1;
            const double turn = printTurn(w.ink, g.quad, &clear);
            // Print running across the guess: the guess is turned to the print, about the block
            // it was placed by. Where the rows are only somewhat sharper turned, both are fitted
            // and the better fit kept; a stamp's frame may fit the layout better than the card
            // it lies on, so rows that line up far better turned are believed outright.
            Found f = fit(turn != 0 ? turnedQuad(g.quad, g.block, turn) : g.quad, 0.1, false);
            if (turn != 0 && clear < kClearTurn) {
                const Found plain = fit(g.quad, 0.1, false);
                if (plain.score > f.score)
                    f = plain;
            }
            if (f.score < kAccept) {
                if (f.score > kAccept - 0.35)
                    nearMisses.push_back(f);
                continue;
            }
            // Print whose lines run across the outline is no card's, however well its blocks
            // fill the layout's zones: both sides of a page, one above the other, taken on end
            // for one card would claim the place of each.
            if (printAcross(w.ink, f.quad) > kAcrossPrint)
                continue;
            found.push_back(f);
        }
    }
    // A card running off the picture has lost part of its print: refused rather than read.
    auto whole = [&](const Found& f) {
        const double margin = kOffPicture * dist(f.quad[0], f.quad[1]);
        for (const auto& p : f.quad)
            if (p.x < -margin || p.y < -margin || p.x > w.grey.cols + margin ||
                p.y > w.grey.rows + margin)
                return false;
        return true;
    };
    // The chosen cards' borders, where they show, say where the cards end better than their
    // print or a rough outline.
    const Gradient grad = gradientOf(w.grey);
    auto snapped = [&](const Found* f) -> std::optional<Found> {
        if (!f)
            return std::nullopt;
        Found s = *f;
        // Each side fitted on its own (twice: a side far off at first may lie beyond the band
        // it is looked for in), or the outline only moved and turned a little: whichever puts
        // the print where the layout has it. The fitted sides follow a card under perspective;
        // the small moves hold where a faint border lets a line of print pass for it.
        const Quad free = snapToBorder(w.grey, w.ink, &grad, snapToBorder(w.grey, w.ink, &grad, f->quad), true);
        const Quad moved = snapToBorder(w.grey, w.ink, nullptr, f->quad);
        const Found a = fit(free, kPrintShift, true), b = fit(moved, kPrintShift, true);
        // The fit of the outline kept is the one just made: evaluating it again gives the same.
        const bool takeFree = a.side == f->side && a.score >= b.score - 0.02;
        s.quad = takeFree ? free : moved;
        const Found& again = takeFree ? a : b;
        if (again.side != f->side || again.score < f->score - 0.08)
            return *f;
        s.score = std::max(f->score, again.score);
        return s;
    };
    front = bestOf(Side::Front);
    // A front fitted only somewhat well, or one with no border to hold it, may be part of the
    // card's print taken for the whole (the text beside a covered portrait, the text under a
    // copy's stamp), or the card and what covers it (a thumb) taken as one: the card grown or
    // shrunk towards each of its corners, where the rest of its print would or would not lie,
    // is fitted too and kept where it fits better.
    Found grown;
    // Where no side shows a border, print alone could place a smaller card inside the card:
    // a card is looked for smaller only where its border shows somewhere.
    bool bordered = false, faint = false;
    if (front) {
        const std::array<double, 4> steps = borderSteps(w.grey, front->quad);
        faint = weakestStep(steps) < kFaintBorder;
        bordered = *std::max_element(steps.begin(), steps.end()) >= kClearBorder;
    }
    if (front && (front->score < kFair || faint)) {
        grown = *front;
        for (int k = 0; k < 4; ++k)
            for (float s : {0.8f, 1.3f, 1.6f, 1.9f, 2.2f}) {
                if (s < 1 && !bordered)
                    continue;
                // With no border, a front found a little small is placed by its print later;
                // only one found at about half the card's size is grown here.
                if (faint && s > 1 && s < 1.5f)
                    continue;
                Quad q = front->quad;
                for (auto& p : q)
                    p = front->quad[k] + (p - front->quad[k]) * s;
                const Found g = fit(q, 0.1, false, Side::Front);
                // Grown over the other side of a page, or past the picture's edge, it is no card.
                bool overBack = false;
                for (const Found& o : found)
                    overBack = overBack || (o.side == Side::Back && o.score >= kAccept && inside(g.quad, centre(o.quad)));
                if (g.score > grown.score && whole(g) && !overBack)
                    grown = g;
            }
        if (grown.score > front->score + 0.02)
            front = &grown;
    }
    const Found* back = nullptr;
    for (const Found& f : found)
        if (f.side == Side::Back && f.score >= kAccept && (!back || f.score > back->score) && !within(f) &&
            (!front || apart(front->quad, f.quad)))
            back = &f;
    // A page holds the two sides of one card. Two fronts apart and no back: a stamp over the
    // back's titles let it pass for a front, and the fronter of the two may be that back.
    // Each is fitted as the back too, and the pair of sides that fits better is kept.
    Found swapFront, swapBack;
    if (front && !back) {
        const double fs = dist(front->quad[0], front->quad[1]);
        const Found* other = nullptr;
        for (const Found& f : found)
            if (&f != front && f.side == Side::Front && f.score >= kAccept && !within(f) &&
                apart(front->quad, f.quad) &&
                std::abs(dist(f.quad[0], f.quad[1]) / fs - 1) < 0.7 && (!other || f.score > other->score))
                other = &f;
        // Fitted as the back also at the other's size: the back's print alone, taken for a
        // front, makes a smaller card than it is.
        auto asBack = [&](const Found& f, const Found& o) {
            Found b = fit(f.quad, 0.2, false, Side::Back);
            const double k = dist(o.quad[0], o.quad[1]) / dist(f.quad[0], f.quad[1]);
            if (std::abs(k - 1) > 0.1) {
                const cv::Point2f c = centre(f.quad);
                Quad q = f.quad;
                for (auto& p : q)
                    p = c + (p - c) * float(k);
                const Found g = fit(q, 0.2, false, Side::Back);
                if (g.score > b.score)
                    b = g;
            }
            return b;
        };
        // A side taken for the other first got its outline turned by the print it was fitted
        // to; a page is copied square, so the outline turned square is tried too.
        auto squared = [&](const Found& f, Side side) {
            const cv::Point2f c = centre(f.quad), e = f.quad[1] - f.quad[0];
            const double a = std::atan2(e.y, e.x), quarter = CV_PI / 2;
            const double turn = std::round(a / quarter) * quarter - a;
            if (std::abs(turn) < 0.02)
                return f;
            const float cs = float(std::cos(turn)), sn = float(std::sin(turn));
            Quad q = f.quad;
            for (auto& p : q) {
                const cv::Point2f d = p - c;
                p = c + cv::Point2f(cs * d.x - sn * d.y, sn * d.x + cs * d.y);
            }
            const Found g = fit(q, 0.1, false, side);
            return g.score > f.score ? g : f;
        };
        if (other) {
            const Found frontAsBack = asBack(*front, *other);
            const Found otherAsBack = asBack(*other, *front);
            auto pair = [&](const Found& b) { return b.score >= kAccept ? b.score : 0.0; };
            const double kept = front->score + pair(otherAsBack);
            const double swapped = other->score + pair(frontAsBack);
            if (frontAsBack.score >= kAccept && swapped > kept) {
                swapFront = squared(*other, Side::Front);
                swapBack = squared(frontAsBack, Side::Back);
                front = &swapFront;
                back = &swapBack;
            } else if (otherAsBack.score >= kAccept) {
                swapBack = otherAsBack;
                back = &swapBack;
            }
        }
        if (!back) {
            // Still no back: print beside the front that fitted a card, as a front or poorly,
            // may be the back under a stamp, found once it is fitted as the back alone.
            for (const Found& f : found)
                if (&f != front && f.side == Side::Front && f.score >= kAccept)
                    nearMisses.push_back(f);
            std::sort(nearMisses.begin(), nearMisses.end(),
                      [](const Found& a, const Found& b) { return a.score > b.score; });
            int tried = 0;
            std::vector<Found> faint; // backs that fitted a little less well than accepted
            for (const Found& f : nearMisses) {
                if (!apart(front->quad, f.quad) ||
                    std::abs(dist(f.quad[0], f.quad[1]) / fs - 1) > 0.7)
                    continue;
                if (++tried > 3)
                    break;
                const Found b = squared(asBack(f, *front), Side::Back);
                if (b.score >= kAccept && apart(front->quad, b.quad) && (!back || b.score > back->score)) {
                    swapBack = b;
                    back = &swapBack;
                } else if (b.score >= kAccept - kFaintBack && b.score < kAccept && apart(front->quad, b.quad)) {
                    faint.push_back(b);
                }
            }
            // None fits: the best of those that nearly did is fitted again without the stamp.
            std::sort(faint.begin(), faint.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
            for (size_t i = 0; i < faint.size() && i < 2 && !back; ++i) {
                const Found b = liftedBack(scan, w, faint[i], fs);
                if (b.side == Side::Back && b.score >= kAccept && apart(front->quad, b.quad)) {
                    swapBack = b;
                    back = &swapBack;
                }
            }
        }
    }
    // The two sides of one card are the same size: a front found much smaller or larger than
    // the back beside it took part of its print, turned, for the whole. It is looked for again
    // at the back's size, around where it was found, and kept where it fits clearly better: a
    // back found a little small should not move a front that fits well. A back found from
    // part of its print (a faint copy's titles and dates cut short) is looked for the same way
    // at the front's size.
    auto atSizeOf = [&](const Found& f, const Found& other) {
        const double fs = dist(f.quad[0], f.quad[1]), os = dist(other.quad[0], other.quad[1]);
        Found best = f;
        const cv::Point2f c = centre(f.quad);
        cv::Point2f u = f.quad[1] - f.quad[0];
        u *= float(1 / fs);
        // Its own direction, and the other's (a page is copied with both sides square to
        // it): a side taken from a stamp's frame lies turned as the stamp.
        std::vector<cv::Point2f> directions = {u};
        cv::Point2f uo = other.quad[1] - other.quad[0];
        uo *= float(1 / os);
        for (int k = 0; k < 4; ++k, uo = cv::Point2f(-uo.y, uo.x))
            if (uo.dot(u) > std::cos(CV_PI / 4) && uo.dot(u) < std::cos(3 * CV_PI / 180))
                directions.push_back(uo);
        const float W = float(os), H = float(os / kAspect), d = float(std::abs(os - fs) / 2);
        for (const cv::Point2f& x : directions)
            for (int iy = -1; iy <= 1; ++iy)
                for (int ix = -1; ix <= 1; ++ix) {
                    const cv::Point2f y(-x.y, x.x);
                    const cv::Point2f m = c + x * (ix * d) + y * (iy * d / float(kAspect));
                    const Quad q = {m - x * (W / 2) - y * (H / 2), m + x * (W / 2) - y * (H / 2),
                                    m + x * (W / 2) + y * (H / 2), m - x * (W / 2) + y * (H / 2)};
                    const Found g = fit(q, 0.1, false);
                    if (g.side == f.side && g.score > best.score && apart(other.quad, g.quad))
                        best = g;
                }
        return best;
    };
    auto sameSize = [&] {
        const double fs = dist(front->quad[0], front->quad[1]), bs = dist(back->quad[0], back->quad[1]);
        return std::abs(fs / bs - 1) <= 0.08;
    };
    Found resized, resizedBack;
    if (front && back && !sameSize()) {
        resized = atSizeOf(*front, *back);
        if (resized.score > front->score + 0.02)
            front = &resized;
        if (!sameSize()) {
            resizedBack = atSizeOf(*back, *front);
            if (resizedBack.score > back->score + 0.02)
                back = &resizedBack;
        }
    }
    // No front fits on the layout's exact rows: another printer may set the rows closer or
    // further apart. An outline drawn by a card's border (only a whole card has one) is still
    // chosen by how well it fits the exact rows, so that the drift can never make a wrong
    // outline win, and is accepted when its rows, let drift a little, fit. Outlines placed by
    // print alone are not: with the rows off, part of the card fits as well as the whole.
    Found loosely;
    if (!front) {
        const Found* best = nullptr;
        for (const Found& f : found)
            if (f.border && f.side == Side::Front && !within(f) && (!best || f.score > best->score))
                best = &f;
        if (best && best->loose >= kAccept && (!back || apart(back->quad, best->quad))) {
            loosely = *best;
            front = &loosely;
        }
    }
    // An outline running off the picture may be the card and what covers part of it (a
    // thumb, a bright patch of the bed) taken as one: the print alone places the card again,
    // and the best fit among the other cards found that stays in the picture stands in.
    auto inPicture = [&](const Found* f) -> std::optional<Found> {
        std::optional<Found> s = snapped(f);
        if (!s || whole(*s))
            return s;
        std::vector<Found> others = {fit(f->quad, 0.1, false, f->side)};
        for (const Found& o : found)
            if (&o != f && o.side == f->side && o.score >= kAccept && !apart(o.quad, f->quad) && !within(o))
                others.push_back(o);
        std::sort(others.begin(), others.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
        for (const Found& o : others) {
            if (o.score < kAccept)
                continue;
            const std::optional<Found> t = snapped(&o);
            if (t && whole(*t))
                return t;
            if (whole(o))
                return o;
            // The print's fit may be off by more than a border is looked for around it.
            Found wide = o;
            wide.quad = snapToBorder(w.grey, w.ink, &grad, o.quad, true, 0.4);
            const Found e = fit(wide.quad, kPrintShift, true);
            if (e.side == o.side && e.score >= kAccept && whole(wide)) {
                wide.score = e.score;
                return wide;
            }
        }
        return s;
    };
    for (const std::optional<Found>& f : {inPicture(front), inPicture(back)}) {
        if (!f || !whole(*f))
            continue;
        LocatedCard card;
        card.side = f->side;
        card.score = f->score;
        for (const auto& p : f->quad)
            card.quad.push_back(p * float(1 / w.f));
        card.image = warpCard(scan, card.quad);
        // An outline whose print leans inside it is set square to the print, then placed by it.
        if (f->side == Side::Front && dist(card.quad[0], card.quad[1]) >= kFineCard) {
            if (const auto q = outlineLevelledByPrint(card.image, card.quad)) {
                Found moved = *f;
                for (int i = 0; i < 4; ++i)
                    moved.quad[i] = (*q)[i] * float(w.f);
                const Found before = fit(f->quad, kPrintShift, true, Side::Front);
                const Found after = fit(moved.quad, kPrintShift, true, Side::Front);
                if (after.score >= before.score - kLeanFitLoss) {
                    // Square to the print, the outline is still as wide and as high as the
                    // print put it; the print places its edges.
                    LocatedCard level = card;
                    level.quad = *q;
                    level.image = warpCard(scan, level.quad);
                    level.lifted = LiftStamp(level.image);
                    bool placedOk = false;
                    if (const auto p = outlineFromPrint(level.lifted, level.quad)) {
                        Found placed = *f;
                        for (int i = 0; i < 4; ++i)
                            placed.quad[i] = (*p)[i] * float(w.f);
                        if (whole(placed)) {
                            level.quad = *p;
                            level.image = warpCard(scan, level.quad);
                            level.lifted = LiftStamp(level.image);
                            placedOk = true;
                        }
                    }
                    if (placedOk || whole(moved))
                        card = level;
                }
            }
        }
        // A front cut inside its number line is widened until the number stands whole.
        // (A card scanned small has too few pixels a digit to tell a cut one from a speck.)
        const bool fine = dist(card.quad[0], card.quad[1]) >= kFineCard;
        // Each widening must show the rest of the number beyond the old edge.
        // The card with its stamp taken off is kept: it is looked at again below and read.
        for (int round = 0; round < kWidenRounds && fine && f->side == Side::Front; ++round) {
            if (card.lifted.empty())
                card.lifted = LiftStamp(card.image);
            const Cut cut = cutPrint(card.lifted);
            bool widened = false;
            for (bool right : {true, false}) {
                if (!(right ? cut.right : cut.bottom))
                    continue;
                std::vector<cv::Point2f> q = card.quad;
                if (right) {
                    q[1] += (q[1] - q[0]) * kWidenRight;
                    q[2] += (q[2] - q[3]) * kWidenRight;
                } else {
                    q[3] += (q[3] - q[0]) * kWidenBottom;
                    q[2] += (q[2] - q[1]) * kWidenBottom;
                }
                cv::Mat image = warpCard(scan, q), lifted = LiftStamp(image);
                if (!revealsNumber(lifted, cut, right))
                    continue;
                card.quad = q;
                card.image = image;
                card.lifted = lifted;
                widened = true;
                break; // the other edge is looked at again on the widened card
            }
            if (!widened)
                break;
        }
        // A faint border may have let the outline fall well inside or outside the card: its
        // print says where the card lies.
        if (f->side == Side::Front && borderStep(w.grey, f->quad) < kFaintBorder) {
            if (card.lifted.empty())
                card.lifted = LiftStamp(card.image);
            if (const auto q = outlineFromPrint(card.lifted, card.quad)) {
                LocatedCard placed = card;
                placed.quad = *q;
                Found moved = *f;
                for (int i = 0; i < 4; ++i)
                    moved.quad[i] = (*q)[i] * float(w.f);
                if (whole(moved)) {
                    placed.image = warpCard(scan, placed.quad);
                    placed.lifted = LiftStamp(placed.image);
                    card = placed;
                }
            }
        }
        if (f->side == Side::Front) {
            loc.front = card;
            loc.hasFront = true;
        } else {
            loc.back = card;
            loc.hasBack = true;
        }
    }
    return loc;
}

cv::Mat CutRegion(const cv::Mat& scan, const LocatedCard& card, const cv::Rect2d& fr)
{
    // Corners of the region in the scan, through the card's own perspective.
    const Quad unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const cv::Mat toScan = cv::getPerspectiveTransform(unit, card.quad);
    const Quad corners = {{float(fr.x), float(fr.y)},
                          {float(fr.x + fr.width), float(fr.y)},
                          {float(fr.x + fr.width), float(fr.y + fr.height)},
                          {float(fr.x), float(fr.y + fr.height)}};
    std::vector<cv::Point2f> src;
    cv::perspectiveTransform(corners, src, toScan);
    double w = std::hypot(src[1].x - src[0].x, src[1].y - src[0].y);
    double h = std::hypot(src[3].x - src[0].x, src[3].y - src[0].y);
    int W = std::max(8, int(std::lround(w))), H = std::max(8, int(std::lround(h)));
    std::vector<cv::Point2f> dst = {{0, 0}, {float(W), 0}, {float(W), float(H)}, {0, float(H)}};
    cv::Mat out;
    cv::warpPerspective(scan, out, cv::getPerspectiveTransform(src, dst), cv::Size(W, H),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

} // namespace idcard
