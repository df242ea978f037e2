#include "layout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <optional>

namespace idcard {

namespace {

// Where the template prints things, in card fractions (ink, not the boxes the print was
// set in): the number's digits, the rows' vertical centres and each field's neighbourhood.
constexpr double kNumberLeft = 0.360, kNumberRight = 0.916, kNumberRow = 0.850;
constexpr double kNameRow = 0.199;
// From one value line to the next (name to sex and nationality).
constexpr double kRowPitch = 0.121;
// How far a located card's height may be off its width's measure: a copy's faint border or
// a stamp's straight rim may pull one edge of the outline well off the card.
constexpr double kMaxStretch = 1.3, kMinStretch = 0.85;
// Eleven characters of an address line, well clear of the portrait.
constexpr double kLineEnd = 0.60;
// Where the values' lines begin.
constexpr double kValueColumn = 0.19;
// How evenly the lines of the other script on bilingual cards fill their rows at most (their
// ink gathers on a head or base line); Chinese print fills them more evenly, even in a font
// with heavy level strokes.
constexpr double kScriptEvenness = 0.5;
const cv::Rect2d kNameArea(0.165, 0.135, 0.48, 0.125);
const cv::Rect2d kSexArea(0.165, 0.27, 0.125, 0.10);
const cv::Rect2d kNationArea(0.385, 0.27, 0.26, 0.10);
const cv::Rect2d kBirthArea(0.165, 0.385, 0.42, 0.10);
const cv::Rect2d kAddressArea(0.165, 0.50, 0.48, 0.29);
// The template's own boxes, used when nothing was found there.
const cv::Rect2d kNamePrior(0.175, 0.145, 0.45, 0.105);
const cv::Rect2d kSexPrior(0.175, 0.27, 0.11, 0.095);
const cv::Rect2d kNationPrior(0.39, 0.27, 0.24, 0.095);
const cv::Rect2d kBirthPrior(0.175, 0.385, 0.40, 0.095);
const cv::Rect2d kAddressPrior(0.175, 0.505, 0.46, 0.28);
const cv::Rect2d kNumberPrior(0.335, 0.79, 0.645, 0.12);
const cv::Rect2d kValidityPrior(0.37, 0.765, 0.62, 0.115);

cv::Point centre(const cv::Rect& r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

int verticalOverlap(const cv::Rect& a, const cv::Rect& b)
{
    return std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
}

int horizontalOverlap(const cv::Rect& a, const cv::Rect& b)
{
    return std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
}

cv::Rect grow(const cv::Rect& r, int dx, int dy, const cv::Size& bounds)
{
    return cv::Rect(r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy) & cv::Rect(cv::Point(), bounds);
}

// Otsu's level over the pixels of an 8-bit image that a mask selects.
double otsuLevel(const cv::Mat& img, const cv::Mat& mask)
{
    double hist[256] = {};
    double total = 0, sum = 0;
    for (int y = 0; y < img.rows; ++y) {
        const uchar* p = img.ptr<uchar>(y);
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < img.cols; ++x)
            if (m[x]) {
                hist[p[x]] += 1;
                total += 1;
                sum += p[x];
            }
    }
    double best = 0, level = 0, w0 = 0, sum0 = 0;
    for (int i = 0; i < 256 && total > 0; ++i) {
        w0 += hist[i];
        sum0 += i * hist[i];
        const double w1 = total - w0;
        if (w0 <= 0 || w1 <= 0)
            continue;
        const double m0 = sum0 / w0, m1 = (sum - sum0) / w1;
        const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
        if (between > best)
            best = between, level = i;
    }
    return level;
}

} // namespace

double PrintFrame::x(double f) const { return sx * f * w + ox; }
double PrintFrame::y(double f) const { return sy * f * h + oy; }
double PrintFrame::fx(double px) const { return (px - ox) / (sx * w); }
double PrintFrame::fy(double py) const { return (py - oy) / (sy * h); }

cv::Rect PrintFrame::box(const cv::Rect2d& f) const
{
    const cv::Point a(int(std::lround(x(f.x))), int(std::lround(y(f.y))));
    const cv::Point b(int(std::lround(x(f.x + f.width))), int(std::lround(y(f.y + f.height))));
    return cv::Rect(a, b) & cv::Rect(0, 0, w, h);
}

// Below this share of a stamp's own level a point under the stamp is print.
constexpr float kPrintUnderStamp = 0.45f;

cv::Mat LiftStamp(const cv::Mat& card)
{
    if (card.empty() || (card.channels() != 1 && card.channels() != 3))
        return card;
    cv::Mat out = card.clone();
    cv::Mat grey;
    bool redLifted = false;
    if (card.channels() == 3) {
        // Each pixel's brightest channel, and whether it is red or of another colour. Whole
        // planes at a time: every card on a page is lifted at least once, some several times.
        cv::Mat ch[3];
        cv::split(card, ch);
        cv::Mat value, lo, red, g30, b30;
        cv::max(ch[0], ch[1], value);
        cv::max(value, ch[2], value);
        cv::min(ch[0], ch[1], lo);
        cv::min(lo, ch[2], lo);
        // Saturating: red must pass 255 - 30 and the others' level plus 30, as far as 255 goes.
        cv::add(ch[1], cv::Scalar(30), g30);
        cv::add(ch[0], cv::Scalar(30), b30);
        red = (ch[2] > g30) & (ch[2] > b30);
        cv::Mat spread;
        cv::subtract(value, lo, spread);
        const long long coloured = cv::countNonZero((spread > 25) & ~red);
        // Only a copy carries a stamp: grey all over but for a red one. A card in its own
        // colours (tinted ground, blue labels) is left as it is.
        if (coloured > 0.02 * double(card.total()))
            return out;
        // Red ink is bright in the red channel, black print is dark in all of them: red
        // takes its brightest channel in every channel.
        if (cv::countNonZero(red) > 0) {
            cv::dilate(red, red, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
            cv::Mat value3;
            cv::cvtColor(value, value3, cv::COLOR_GRAY2BGR);
            value3.copyTo(out, red);
            redLifted = true;
        }
        cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = out;
    }
    // The paper's level nearby, over more than a stamp's stroke.
    const int W = grey.cols;
    cv::Mat small, bg;
    cv::resize(grey, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    cv::dilate(small, small, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11)));
    cv::blur(small, small, cv::Size(7, 7));
    cv::resize(small, bg, grey.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat norm;
    cv::divide(grey, cv::max(bg, 1), norm, 255.0, CV_8U);
    // A grey stamp: strokes clearly darker than the paper, clearly lighter than print, and
    // far thicker than any stroke of print.
    cv::Mat band = (norm > 115) & (norm < 225);
    const int k = std::max(3, int(std::lround(0.0065 * W))) | 1;
    cv::Mat thick;
    cv::morphologyEx(band, thick, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
    if (cv::countNonZero(thick) < 0.01 * double(thick.total()))
        return out;
    // Of that, only what lies within a stamp's frame: a wide outline that fills little of
    // its box (the portrait's shading fills most of its own). Print crossing the frame
    // breaks it; a closing joins it again.
    // The frame's shape needs no detail: it is judged at a quarter of the size.
    {
        constexpr int q = 4;
        cv::Mat reduced, joined, labels, stats, cents;
        cv::resize(thick, reduced, cv::Size(thick.cols / q, thick.rows / q), 0, 0, cv::INTER_AREA);
        cv::Mat within(thick.size(), CV_8U, cv::Scalar(0));
        bool any = false;
        // A grey frame crossed by several lines of print, or drawn thin in places, is broken
        // into pieces a stroke's width apart or more: when no frame shows, the pieces are
        // joined across wider gaps. A red stamp's frame is gone with its colour; only its rim
        // may be left, which is no frame.
        for (int join = 1; join <= (redLifted ? 1 : 2) && !any; ++join) {
            const int kq = std::max(3, 3 * join * k / q) | 1;
            cv::morphologyEx(reduced > 0, joined, cv::MORPH_CLOSE,
                             cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kq, kq)));
            const int n = cv::connectedComponentsWithStats(joined, labels, stats, cents, 8, CV_32S);
            for (int i = 1; i < n; ++i) {
                const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
                if (std::max(w, h) < 0.3 * W / q)
                    continue;
                // Joined across wide gaps, the frame's inside fills up: there its strokes alone
                // are weighed against its box.
                const cv::Rect b(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), w, h);
                const double filled = join == 1 ? stats.at<int>(i, cv::CC_STAT_AREA)
                                                : cv::countNonZero((labels(b) == i) & (reduced(b) > 0));
                if (filled > 0.4 * double(w) * h)
                    continue;
                if (join > 1) {
                    // So widely joined, a line of blurred print makes a wide, sparse shape too; a
                    // frame is the shape that closes round an inside.
                    std::vector<std::vector<cv::Point>> contours;
                    std::vector<cv::Vec4i> tree;
                    cv::findContours(labels(b) == i, contours, tree, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
                    double inside = 0;
                    for (size_t c = 0; c < contours.size(); ++c)
                        if (tree[c][3] >= 0)
                            inside += cv::contourArea(contours[c]);
                    if (inside < 0.02 * double(w) * h)
                        continue;
                }
                std::vector<cv::Point> pts, hull;
                cv::findNonZero(labels == i, pts);
                cv::convexHull(pts, hull);
                for (cv::Point& p : hull)
                    p = p * q + cv::Point(q / 2, q / 2);
                cv::fillConvexPoly(within, hull, cv::Scalar(255));
                any = true;
            }
        }
        if (!any)
            return out;
        // The hull of the reduced frame, grown by its cells' size.
        cv::dilate(within, within, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * q + 1, 2 * q + 1)));
        thick &= within;
    }
    // The stamp's own level near each point, from its strokes. Only the stamp's box and a
    // margin of the averaging window change, and only they are worked on: beyond the box the
    // strokes' weight is nought, so the averages inside come out as over the whole card.
    const cv::Rect R = grow(cv::boundingRect(thick), 2 * k + 1, 2 * k + 1, thick.size());
    cv::Mat thickF, normF, sum, weight;
    thick(R).convertTo(thickF, CV_32F, 1 / 255.0);
    norm(R).convertTo(normF, CV_32F);
    const cv::Size kb(4 * k + 1, 4 * k + 1);
    cv::blur(normF.mul(thickF), sum, kb);
    cv::blur(thickF, weight, kb);
    cv::Mat level = sum / cv::max(weight, 1e-3);
    cv::Mat area;
    cv::dilate(thick(R), area, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k / 2 * 2 + 3, k / 2 * 2 + 3)));
    // Only the stamp's own area changes; the rest of the card stays as it is.
    const int channels = out.channels();
    for (int y = 0; y < R.height; ++y) {
        const uchar* a = area.ptr<uchar>(y);
        const float* l = level.ptr<float>(y);
        const float* wt = weight.ptr<float>(y);
        const float* nv = normF.ptr<float>(y);
        uchar* o = out.ptr<uchar>(y + R.y) + R.x * channels;
        // Never above the paper: the stamp's rim would stand out as a light outline. A copy
        // prints toner over toner, not one ink through the other: print crossing the stamp is
        // as dark there as anywhere, and is kept so; only the levels between it and the
        // stamp's are spread up to the paper, so that the edges of print over the stamp still
        // run smoothly into it.
        for (int x = 0; x < R.width; ++x) {
            if (!a[x] || wt[x] <= 0.02f)
                continue;
            const float v = std::max(nv[x], 1.0f), lv = std::max(l[x], 1.0f), print = kPrintUnderStamp * lv;
            const float t = v >= lv ? std::min(255.0f, v * 255.0f / lv)
                            : v <= print ? v
                                         : print + (v - print) * (255.0f - print) / (lv - print);
            const float g = std::clamp(t / v, 1.0f, 2.5f);
            for (int c = 0; c < channels; ++c)
                o[x * channels + c] = cv::saturate_cast<uchar>(o[x * channels + c] * g);
        }
    }
    return out;
}

// Of the print found without the portrait, the share the first level takes in when the print
// is crisp: its blurred rims alone lie between the levels.
constexpr double kCrispShare = 0.6;

cv::Mat PrintMask(const cv::Mat& card, bool coarse, bool withoutPortrait)
{
    cv::Mat grey;
    if (card.channels() == 3)
        cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
    else
        grey = card;
    // The paper's level nearby: the brightest level around each point, smoothed. Print is
    // what is clearly darker than that; the thin guilloche lines are only a little darker.
    cv::Mat bg, small;
    cv::resize(grey, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    cv::dilate(small, small, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    cv::blur(small, small, cv::Size(5, 5));
    cv::resize(small, bg, grey.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat norm;
    cv::divide(grey, cv::max(bg, 1), norm, 255.0, CV_8U);
    cv::Mat mask;
    double t = cv::threshold(norm, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // Print blurred to grey (a card scanned with fewer pixels than its image has, a phone
    // photo) lies between the paper and the portrait's broad dark areas, which pull that
    // level down to their own: the print would fall on the paper's side. The level is found
    // again without anything far taller than a line of print. Crisp print is nearly all
    // darker than the first level already, and a higher one would only take in the
    // background's pattern and a copy's lifted stamp: there the higher level is taken only
    // when most of what it calls print lies between the two.
    if (coarse || withoutPortrait) {
        cv::Mat labels, stats, cents;
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, cents, 8, CV_32S);
        cv::Mat big(mask.size(), CV_8U, cv::Scalar(0));
        for (int i = 1; i < n; ++i)
            if (stats.at<int>(i, cv::CC_STAT_HEIGHT) > 0.12 * mask.rows)
                big.setTo(255, labels == i);
        if (cv::countNonZero(big) > 0) {
            const int r = std::max(1, mask.cols / 200);
            cv::dilate(big, big, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1)));
            const cv::Mat bare = ~big;
            const double rest = otsuLevel(norm, bare);
            const bool grey = coarse || cv::countNonZero((norm < t) & bare) <
                                            kCrispShare * cv::countNonZero((norm < rest) & bare);
            if (rest > t && grey) {
                t = rest;
                cv::threshold(norm, mask, std::min(t, 205.0), 255, cv::THRESH_BINARY_INV);
            }
        }
    }
    // Low-contrast scans put Otsu's level into the background's texture: never take ink
    // that is less than a fifth darker than the paper.
    if (t > 205)
        cv::threshold(norm, mask, 205, 255, cv::THRESH_BINARY_INV);
    return mask;
}

double PrintAngle(const cv::Mat& mask)
{
    // 250 pixels across still resolve a quarter of a degree.
    cv::Mat small;
    const double k = std::min(1.0, 250.0 / mask.cols);
    cv::resize(mask, small, cv::Size(), k, k, cv::INTER_AREA);
    // Only print the size of characters counts: the portrait and the card's edges would
    // outweigh the lines.
    {
        cv::Mat labels, stats, cents, bin = small > 64;
        const int n = cv::connectedComponentsWithStats(bin, labels, stats, cents, 8, CV_32S);
        std::vector<uchar> big(n, 0);
        for (int i = 1; i < n; ++i)
            big[i] = stats.at<int>(i, cv::CC_STAT_HEIGHT) > 0.08 * small.rows ||
                     stats.at<int>(i, cv::CC_STAT_WIDTH) > 0.3 * small.cols;
        for (int y = 0; y < small.rows; ++y) {
            const int* l = labels.ptr<int>(y);
            uchar* o = small.ptr<uchar>(y);
            for (int x = 0; x < small.cols; ++x)
                if (big[l[x]])
                    o[x] = 0;
        }
    }
    const cv::Point2f c(small.cols / 2.0f, small.rows / 2.0f);
    auto score = [&](double a) {
        cv::Mat turned, rows;
        cv::warpAffine(small, turned, cv::getRotationMatrix2D(c, a, 1), small.size(), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::reduce(turned, rows, 1, cv::REDUCE_SUM, CV_64F);
        double s = 0;
        for (int y = 1; y < rows.rows; ++y) {
            const double d = rows.at<double>(y) - rows.at<double>(y - 1);
            s += d * d;
        }
        return s;
    };
    double best = 0, bestScore = score(0);
    // A copy's outline, taken from faint edges, may be turned more than a scan's.
    const double range = 6;
    for (double a = -range; a <= range + 0.001; a += 1)
        if (a != 0) {
            const double s = score(a);
            if (s > bestScore)
                best = a, bestScore = s;
        }
    for (double step : {0.25, 0.125}) {
        const double around = best;
        for (double a = around - 3 * step; a <= around + 3.01 * step; a += step)
            if (std::abs(a - around) > 1e-6) {
                const double s = score(a);
                if (s > bestScore)
                    best = a, bestScore = s;
            }
    }
    return best;
}

cv::Mat Straighten(const cv::Mat& image, double angle, int interpolation)
{
    if (std::abs(angle) < 1e-6)
        return image;
    const cv::Point2f c(image.cols / 2.0f, image.rows / 2.0f);
    cv::Mat out;
    // A mask (nearest neighbour) gains no ink at its edges; an image keeps its paper there.
    cv::warpAffine(image, out, cv::getRotationMatrix2D(c, angle, 1), image.size(), interpolation,
                   interpolation == cv::INTER_NEAREST ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE);
    return out;
}

std::vector<TextLine> FindLines(const cv::Mat& mask, int maxHeight, cv::Mat* textMask)
{
    cv::Mat labels, stats, cents;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, cents, 8, CV_32S);
    const int minArea = std::max(6, mask.cols / 80), minSide = std::max(4, mask.cols / 125);
    std::vector<uchar> keep(n, 0);
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        // Specks, dotted edges and the background's dots are too small for any stroke of a
        // character that matters to where its line lies.
        if (h > maxHeight || area < minArea || std::max(w, h) < minSide || w > 6 * maxHeight)
            continue;
        // Long thin curves of the background pattern hold little ink for their box.
        if (std::max(w, h) > maxHeight / 2 && area < 0.08 * w * h)
            continue;
        keep[i] = 1;
    }
    cv::Mat text(mask.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < mask.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* o = text.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x)
            o[x] = keep[l[x]] ? 255 : 0;
    }
    if (textMask)
        *textMask = text;
    // Characters of a line close up into runs; the gap between a label and its value, or
    // between words, stays open.
    const int kx = std::max(3, mask.cols / 50) | 1, ky = 1;
    cv::Mat smear;
    cv::dilate(text, smear, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kx, ky)));
    cv::Mat rl, rs, rc;
    const int m = cv::connectedComponentsWithStats(smear, rl, rs, rc, 8, CV_32S);
    std::vector<TextRun> runs;
    for (int i = 1; i < m; ++i) {
        cv::Rect b(rs.at<int>(i, cv::CC_STAT_LEFT) + kx / 2, rs.at<int>(i, cv::CC_STAT_TOP) + ky / 2,
                   rs.at<int>(i, cv::CC_STAT_WIDTH) - 2 * (kx / 2), rs.at<int>(i, cv::CC_STAT_HEIGHT) - 2 * (ky / 2));
        if (b.width < 2 || b.height < 3)
            continue;
        runs.push_back({b, cv::countNonZero(text(b & cv::Rect(0, 0, mask.cols, mask.rows)))});
    }
    if (runs.empty())
        return {};
    // Pieces of one character stacked above each other (田 over 力) join when both are
    // small against the usual height of print.
    std::vector<int> heights;
    for (const TextRun& r : runs)
        heights.push_back(r.box.height);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int usual = heights[heights.size() / 2];
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < runs.size() && !merged; ++i)
            for (size_t j = i + 1; j < runs.size() && !merged; ++j) {
                const cv::Rect a = runs[i].box, b = runs[j].box, u = a | b;
                if (a.height > 0.75 * usual || b.height > 0.75 * usual || u.height > 1.3 * usual)
                    continue;
                if (horizontalOverlap(a, b) < 0.5 * std::min(a.width, b.width))
                    continue;
                runs[i].box = u;
                runs[i].ink += runs[j].ink;
                runs.erase(runs.begin() + j);
                merged = true;
            }
    }
    // Runs side by side with most of their height in common make a line.
    std::sort(runs.begin(), runs.end(), [](const TextRun& a, const TextRun& b) { return a.box.x < b.box.x; });
    std::vector<TextLine> lines;
    for (const TextRun& r : runs) {
        TextLine* home = nullptr;
        int bestOverlap = 0;
        for (TextLine& l : lines) {
            const int ov = verticalOverlap(l.box, r.box);
            if (ov > 0.5 * std::min(l.box.height, r.box.height) && ov > bestOverlap)
                home = &l, bestOverlap = ov;
        }
        if (home) {
            home->runs.push_back(r);
            home->box |= r.box;
        } else {
            lines.push_back({r.box, {r}});
        }
    }
    std::sort(lines.begin(), lines.end(), [](const TextLine& a, const TextLine& b) {
        return a.box.y + a.box.height / 2 < b.box.y + b.box.height / 2;
    });
    return lines;
}

namespace {

// How evenly ink fills the rows of a band: Chinese characters spread their strokes over the
// whole height, while the scripts printed above them on bilingual cards gather their ink on a
// head line or a base line.
double evenness(const cv::Mat& text, const cv::Rect& band)
{
    if (band.empty())
        return 0;
    cv::Mat rows;
    cv::reduce(text(band), rows, 1, cv::REDUCE_SUM, CV_64F);
    double peak = 0, sum = 0;
    for (int y = 0; y < rows.rows; ++y) {
        peak = std::max(peak, rows.at<double>(y));
        sum += rows.at<double>(y);
    }
    return peak > 0 ? sum / (peak * rows.rows) : 0;
}

// The rows of a band, a line tall, that hold the most print: a line with a stamp's remnant
// over or under it stands taller than the print, and those rows of little ink would make it
// seem to gather its ink like a line of another script.
cv::Rect densestRows(const cv::Mat& text, const cv::Rect& band, int lineHeight)
{
    if (band.empty() || lineHeight < 1 || band.height <= 1.3 * lineHeight)
        return band;
    cv::Mat rows;
    cv::reduce(text(band), rows, 1, cv::REDUCE_SUM, CV_64F);
    double sum = 0, best = -1;
    int top = 0;
    for (int y = 0; y < rows.rows; ++y) {
        sum += rows.at<double>(y);
        if (y >= lineHeight)
            sum -= rows.at<double>(y - lineHeight);
        if (y + 1 >= lineHeight && sum > best)
            best = sum, top = y + 1 - lineHeight;
    }
    return cv::Rect(band.x, band.y + top, band.width, lineHeight);
}

// The bands of rows of a box that hold print, top to bottom, each cut to its ink. Fragments
// (the dots over a script, the parts of 二) join the nearest band.
std::vector<cv::Rect> bandsIn(const cv::Mat& text, const cv::Rect& box, int lineHeight)
{
    std::vector<cv::Rect> bands;
    if (box.empty())
        return bands;
    cv::Mat rows;
    cv::reduce(text(box), rows, 1, cv::REDUCE_SUM, CV_32S);
    int top = -1;
    for (int y = 0; y <= rows.rows; ++y) {
        const bool ink = y < rows.rows && rows.at<int>(y) > 0;
        if (ink && top < 0)
            top = y;
        if (!ink && top >= 0) {
            bands.emplace_back(box.x, box.y + top, box.width, y - top);
            top = -1;
        }
    }
    // Two lines that touch (a script's marks reaching into the next line) part at the
    // thinnest row between them.
    for (size_t i = 0; i < bands.size(); ++i) {
        const cv::Rect b = bands[i];
        if (b.height <= 1.15 * lineHeight)
            continue;
        const int top = b.y - box.y, bottom = top + b.height;
        const int margin = std::max(3, int(0.3 * lineHeight));
        int cut = -1;
        for (int y = top + margin; y < bottom - margin; ++y)
            if (cut < 0 || rows.at<int>(y) < rows.at<int>(cut))
                cut = y;
        if (cut < 0)
            continue;
        int above = 0, below = 0;
        for (int y = top; y < cut; ++y)
            above = std::max(above, rows.at<int>(y));
        for (int y = cut + 1; y < bottom; ++y)
            below = std::max(below, rows.at<int>(y));
        // A clear valley, or a band too tall for one line. A shallower valley parts a line of
        // another script from the Chinese one it touches: the one gathers its ink on a head or
        // base line, the other fills its rows evenly.
        const cv::Rect upper(b.x, b.y, b.width, box.y + cut - b.y);
        const cv::Rect lower(b.x, box.y + cut + 1, b.width, b.y + b.height - box.y - cut - 1);
        const bool scripts = rows.at<int>(cut) <= 0.4 * std::min(above, below) &&
                             std::abs(evenness(text, upper) - evenness(text, lower)) > 0.2;
        if (rows.at<int>(cut) > 0.25 * std::min(above, below) && b.height <= 1.6 * lineHeight && !scripts)
            continue;
        bands[i] = cv::Rect(b.x, b.y, b.width, box.y + cut - b.y);
        bands.insert(bands.begin() + i + 1, cv::Rect(b.x, box.y + cut + 1, b.width, b.y + b.height - box.y - cut - 1));
        --i; // either part may hold more lines still
    }
    if (bands.size() > 1) {
        int tallest = 0;
        for (const cv::Rect& b : bands)
            tallest = std::max(tallest, b.height);
        for (bool merged = true; merged && bands.size() > 1;) {
            merged = false;
            for (size_t i = 0; i < bands.size(); ++i) {
                if (bands[i].height >= 0.5 * tallest)
                    continue;
                // The nearer neighbour takes it.
                const int up = i > 0 ? bands[i].y - (bands[i - 1].y + bands[i - 1].height) : INT_MAX;
                const int down = i + 1 < bands.size() ? bands[i + 1].y - (bands[i].y + bands[i].height) : INT_MAX;
                const size_t j = up <= down ? i - 1 : i + 1;
                if (std::min(up, down) > 0.3 * tallest)
                    continue; // apart from any line: left as it is
                bands[std::min(i, j)] |= bands[std::max(i, j)];
                bands.erase(bands.begin() + std::max(i, j));
                merged = true;
                break;
            }
        }
    }
    for (cv::Rect& b : bands) {
        std::vector<cv::Point> pts;
        cv::findNonZero(text(b), pts);
        b = pts.empty() ? b : (cv::boundingRect(pts) + b.tl());
    }
    return bands;
}

// The part of a band that a line starting at the given column holds: the run of print from
// the column onwards that no gap wider than a character and a half interrupts, cut to its
// ink. Empty when no print starts near the column.
cv::Rect columnRun(const cv::Mat& text, const cv::Rect& band, int column, int lineHeight)
{
    if (band.empty())
        return {};
    cv::Mat cols;
    cv::reduce(text(band), cols, 0, cv::REDUCE_MAX, CV_8U);
    const int reach = int(2.5 * lineHeight), gap = std::max(3, int(1.5 * lineHeight));
    auto runEnd = [&](int from) {
        int end = from;
        for (int x = from, blank = 0; x < cols.cols && blank <= gap; ++x) {
            blank = cols.at<uchar>(x) ? 0 : blank + 1;
            if (!blank)
                end = x;
        }
        return end;
    };
    // The first run starting within reach of the column that is as wide as a character; a
    // scrap narrower than that (a stroke of the pattern, a label's last mark) standing apart
    // before the line does not end the search. Only scraps: the first of them then.
    int begin = -1, end = -1;
    for (int x = 0; x < cols.cols; ++x) {
        if (!cols.at<uchar>(x) || std::abs(band.x + x - column) > reach)
            continue;
        const int e = runEnd(x);
        if (begin < 0)
            begin = x, end = e;
        if (e - x + 1 >= 0.8 * lineHeight) {
            begin = x, end = e;
            break;
        }
        x = e;
    }
    if (begin < 0)
        return {};
    // Back to the run's true start when it began before the reach.
    for (int x = begin - 1, blank = 0; x >= 0 && blank <= gap; --x) {
        blank = cols.at<uchar>(x) ? 0 : blank + 1;
        if (!blank)
            begin = x;
    }
    const cv::Rect part(band.x + begin, band.y, end - begin + 1, band.height);
    std::vector<cv::Point> pts;
    cv::findNonZero(text(part), pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts) + part.tl();
}

// A band grown back over the print that continues it on its rows with gaps narrower than a
// third of a line (a character cut by a field's area when the values are set nearer their
// labels): never past a label, which stands further off than that, nor over two characters.
cv::Rect reachBack(const cv::Mat& text, const cv::Rect& band, int lineHeight)
{
    if (band.empty())
        return band;
    const int gap = std::max(1, lineHeight / 3);
    int begin = band.x;
    for (int x = band.x - 1, blank = 0; x >= std::max(0, band.x - 2 * lineHeight) && blank <= gap; --x) {
        blank = cv::countNonZero(text(cv::Rect(x, band.y, 1, band.height))) ? 0 : blank + 1;
        if (!blank)
            begin = x;
    }
    return cv::Rect(begin, band.y, band.x + band.width - begin, band.height);
}

// The print of a box that stands about as tall as most of its pieces: the characters of a
// line without the small marks beside them.
cv::Rect tallPieces(const cv::Mat& text, const cv::Rect& box)
{
    cv::Mat labels, stats, cents;
    const int n = cv::connectedComponentsWithStats(text(box), labels, stats, cents, 8, CV_32S);
    std::vector<int> heights;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_HEIGHT) > 3)
            heights.push_back(stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (heights.size() < 3)
        return {};
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int usual = heights[heights.size() / 2];
    cv::Rect out;
    for (int i = 1; i < n; ++i) {
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h < 0.6 * usual || h > 1.4 * usual)
            continue;
        const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), h);
        out = out.empty() ? r : (out | r);
    }
    return out.empty() ? out : out + box.tl();
}

// A field's box: its lines' ink with a margin, or the template's box when nothing is there.
cv::Rect fieldBox(const cv::Rect& ink, const PrintFrame& frame, const cv::Rect2d& prior, const cv::Size& size)
{
    if (ink.empty())
        return frame.box(prior);
    const int m = std::max(3, ink.height / 4);
    return grow(ink, m, m, size);
}

} // namespace

namespace {

// Where lines lie needs no more than half the located card's detail: the layout is found on
// a half-size copy, then scaled back.
constexpr double kLayoutScale = 0.5;

// The print's mask at half size. It is found at full size first: thin strokes of a light
// font would fade below the threshold in a reduced image.
cv::Mat halfMask(const cv::Mat& card, bool coarse = false, bool withoutPortrait = false)
{
    cv::Mat small;
    cv::resize(PrintMask(card, coarse, withoutPortrait), small, cv::Size(), kLayoutScale, kLayoutScale, cv::INTER_AREA);
    return small > 40;
}

cv::Rect scaled(const cv::Rect& r, double k, const cv::Size& bounds)
{
    const cv::Point a(int(std::floor(r.x * k)), int(std::floor(r.y * k)));
    const cv::Point b(int(std::ceil((r.x + r.width) * k)), int(std::ceil((r.y + r.height) * k)));
    return cv::Rect(a, b) & cv::Rect(cv::Point(), bounds);
}

FrontLayout layoutFront(const cv::Mat& mask0)
{
    const cv::Mat& card = mask0;
    FrontLayout out;
    out.angle = PrintAngle(mask0);
    cv::Mat mask = Straighten(mask0, out.angle, cv::INTER_NEAREST);
    const int W = card.cols, H = card.rows;
    cv::Mat text;
    out.lines = FindLines(mask, int(0.12 * H), &text);

    // The number: the widest run of print in the lower part of the card, with the runs of
    // its line that continue it (a narrow 1 leaves a wider gap between digits). On bilingual
    // cards the other script's label may touch it from above.
    std::optional<cv::Rect> number;
    const TextLine* numberLine = nullptr;
    for (const TextLine& l : out.lines)
        for (const TextRun& r : l.runs) {
            const cv::Point c = centre(r.box);
            if (c.y < 0.7 * H || r.box.width < 0.2 * W || r.box.width > 0.75 * W || r.box.height < 0.025 * H || r.box.height > 0.16 * H)
                continue;
            cv::Rect b = r.box;
            if (b.height > 0.08 * H) {
                b = cv::Rect();
                for (const cv::Rect& band : bandsIn(text, r.box, int(0.046 * H)))
                    if (band.height >= 0.025 * H && band.height <= 0.08 * H && band.width > b.width)
                        b = band;
                // Marks apart from the digits but on their rows (a stamp's rim) made the
                // run too tall: the digits alone, as tall as most of its pieces.
                if (b.width < 0.2 * W)
                    b = tallPieces(text, r.box);
                if (b.width < 0.2 * W || b.height < 0.025 * H || b.height > 0.08 * H)
                    continue;
            }
            if (!number || b.width > number->width)
                number = b, numberLine = &l;
        }
    if (number) {
        for (bool grown = true; grown;) {
            grown = false;
            for (const TextRun& r : numberLine->runs) {
                const int left = std::min(number->x, r.box.x);
                const int right = std::max(number->x + number->width, r.box.x + r.box.width);
                const int gap = std::max(r.box.x - (number->x + number->width), number->x - (r.box.x + r.box.width));
                if (right - left > number->width && right - left < 0.75 * W && gap < 1.5 * number->height &&
                    verticalOverlap(r.box, *number) > 0.5 * std::min(r.box.height, number->height)) {
                    *number = cv::Rect(left, number->y, right - left, number->height);
                    grown = true;
                }
            }
        }
        // Another printer's digits may keep their own narrower advance: a third of the card
        // is still far wider than any other line of the lower part but the number.
        if (number->width < 0.3 * W)
            number.reset();
    }
    PrintFrame& f = out.frame;
    f.w = W;
    f.h = H;
    if (number) {
        out.anchored = true;
        const double span = double(number->width) / ((kNumberRight - kNumberLeft) * W);
        out.scaled = span > 0.85 && span < 1.15;
        f.sx = out.scaled ? span : 1.0;
        f.ox = number->x - f.sx * kNumberLeft * W;
        f.sy = f.sx;
        f.oy = centre(*number).y - f.sy * kNumberRow * H;
        // A last digit cut by the card's edge or standing apart is still worth a look.
        out.number = grow(*number, number->height / 2, 3, card.size());
    } else {
        out.number = f.box(kNumberPrior);
    }
    const cv::Size size = card.size();

    // Chinese values are printed about as tall as the number's digits.
    const int lineHeight = number ? number->height : int(0.046 * H);
    // The bands of print whose middle lies in an area; the lines that reach into it from
    // above or below are taken whole, so that touching lines can be told apart.
    auto bandsOf = [&](const cv::Rect2d& area) {
        const cv::Rect a = f.box(area);
        cv::Rect wider = grow(a, 0, lineHeight, size);
        // A line that touches the one beyond the margin (an address's last line set close to
        // the number's row) is taken with all of it, up to a blank row: cut off, that line's
        // remnant would seem a fragment and join the line in the area.
        auto inked = [&](int y) { return !wider.empty() && cv::countNonZero(text.row(y).colRange(wider.x, wider.x + wider.width)) > 0; };
        for (int extra = 0; extra < lineHeight && wider.y > 0 && inked(wider.y); ++extra)
            --wider.y, ++wider.height;
        for (int extra = 0; extra < lineHeight && wider.y + wider.height < size.height && inked(wider.y + wider.height - 1); ++extra)
            ++wider.height;
        std::vector<cv::Point> pts;
        if (!wider.empty())
            cv::findNonZero(text(wider), pts);
        std::vector<cv::Rect> bands;
        if (pts.empty())
            return bands;
        for (const cv::Rect& b : bandsIn(text, cv::boundingRect(pts) + wider.tl(), lineHeight)) {
            const int c = b.y + b.height / 2;
            if (c >= a.y && c < a.y + a.height)
                bands.push_back(b);
        }
        return bands;
    };
    // The name and the address lines begin at the values' column and run on without a wide
    // gap: print beyond such a gap, or a band that starts far from the column (a stamp's
    // remnants, the edge of the portrait), is no part of them.
    const int column = int(std::lround(f.x(kValueColumn)));
    // An address line cut by its area reaches back over the print that continues it (the
    // name's box does so when it is read).
    auto inColumn = [&](std::vector<cv::Rect> bands, bool reaching = false) {
        if (!number)
            return bands;
        std::vector<cv::Rect> kept;
        for (const cv::Rect& b : bands) {
            const cv::Rect r = columnRun(text, reaching ? reachBack(text, b, lineHeight) : b, column, lineHeight);
            // Print elsewhere on the band's rows (a label's script, the next field) may have
            // bridged two lines that stand apart within the run: they part again.
            if (!r.empty())
                for (const cv::Rect& part : bandsIn(text, r, lineHeight))
                    kept.push_back(part);
        }
        return kept;
    };
    // On bilingual cards a line of the other script sits above each Chinese line: of the
    // bands of print in a field's area the lowest full one is the Chinese line.
    auto lowestFull = [&](const cv::Rect2d& area, bool fromColumn) {
        const std::vector<cv::Rect> bands = fromColumn ? inColumn(bandsOf(area)) : bandsOf(area);
        int tallest = 0;
        for (const cv::Rect& b : bands)
            tallest = std::max(tallest, b.height);
        for (auto b = bands.rbegin(); b != bands.rend(); ++b)
            if (b->height >= 0.6 * tallest)
                return *b;
        return cv::Rect();
    };
    if (number) {
        // The name's line, the topmost value line, gives the vertical scale: the card may be
        // cut wider at one edge than at the other.
        cv::Rect name = lowestFull(kNameArea, true);
        // The name is the topmost line of values. A card located squashed or stretched (a
        // copy's faint border, a stamp's straight rim taken for it) puts the name outside its
        // area, or the sex's line where the name should be: a full line beginning at the
        // values' column a row or more above the one found, or none found, within the
        // heights a card can be, is the name.
        const double rows = (kNumberRow - kNameRow) * H;
        const int numberY = centre(*number).y;
        cv::Rect2d reach(kNameArea.x, f.fy(numberY - kMaxStretch * rows), kNameArea.width, 0);
        reach.height = f.fy(numberY - kMinStretch * rows) - reach.y;
        const int pitch = int(kRowPitch * H * f.sy);
        std::vector<cv::Rect> above;
        for (const cv::Rect& b : inColumn(bandsOf(reach)))
            if (b.height >= 0.6 * lineHeight && b.height <= 1.6 * lineHeight)
                above.push_back(b);
        if (!above.empty()) {
            // The topmost, or the line just under it when it lies closer than a row: the
            // other script of a bilingual card over its name.
            cv::Rect top = above.front();
            for (const cv::Rect& b : above)
                if (b.y > top.y && b.y - above.front().y < 0.6 * pitch)
                    top = b;
            if (name.empty() || centre(name).y - centre(top).y > 0.8 * pitch)
                name = top;
        }
        if (!name.empty()) {
            const double dy = numberY - centre(name).y;
            const double sy = dy / rows;
            if (sy > kMinStretch && sy < kMaxStretch) {
                f.sy = sy;
                f.oy = centre(*number).y - f.sy * kNumberRow * H;
                // A number line cut short by the card's edge gives no width; its start and
                // the card's own proportions do.
                if (!out.scaled && number->x > 0.2 * W) {
                    f.sx = sy;
                    f.ox = number->x - f.sx * kNumberLeft * W;
                    out.scaled = true;
                }
            }
        }
    }
    // A bilingual card puts a line of the other script above each Chinese line: two full
    // lines where the name is, or address lines that alternate between print filling its
    // rows evenly (Chinese) and print gathered on a head or base line. The script above a
    // name may be a word or two, lower than a full line, so the address tells as well.
    int nameTallest = 0, nameFull = 0;
    const std::vector<cv::Rect> nameBands = inColumn(bandsOf(kNameArea));
    for (const cv::Rect& b : nameBands)
        nameTallest = std::max(nameTallest, b.height);
    // The other script's name starts where the Chinese one below it does; a stamp's strokes
    // left over the name stand anywhere along it.
    int nameStart = -1;
    for (auto b = nameBands.rbegin(); b != nameBands.rend() && nameStart < 0; ++b)
        if (b->height >= 0.6 * nameTallest)
            nameStart = b->x;
    for (const cv::Rect& b : nameBands)
        nameFull += b.height >= 0.6 * nameTallest && std::abs(b.x - nameStart) <= 1.5 * lineHeight;
    std::vector<cv::Rect> bands = inColumn(bandsOf(kAddressArea), true);
    if (number && !bands.empty() && bands.size() < 3) {
        // Wider line spacing or larger type puts a last address line below where the template
        // ends them, up to the number's row. Such a line starts where the lines above do: the
        // number's label on its own row starts well before them.
        const double bottom = kAddressArea.y + kAddressArea.height;
        const double limit = f.fy(number->y - lineHeight / 4.0);
        if (limit > bottom)
            for (const cv::Rect& b : inColumn(bandsOf(cv::Rect2d(kAddressArea.x, bottom, kAddressArea.width, limit - bottom)), true))
                if (b.y > bands.back().y + bands.back().height / 2 && b.x >= bands.front().x - lineHeight / 2 &&
                    b.height >= lineHeight / 2)
                    bands.push_back(b);
    }
    // A strip well lower than a line that touches a line just above or below it, where the
    // name has no other script over it, is a stamp's remnant on that line's edge, not a line
    // of its own. Left in, it would seem to alternate with the lines.
    for (size_t i = 0; i < bands.size() && nameBands.size() < 2;) {
        const cv::Rect& b = bands[i];
        auto touches = [&](size_t j) {
            const cv::Rect& o = bands[j];
            const int gap = std::max(o.y - (b.y + b.height), b.y - (o.y + o.height));
            return o.height >= lineHeight / 2 && gap <= std::max(1, lineHeight / 10) && horizontalOverlap(b, o) > 0;
        };
        if (3 * b.height < 2 * lineHeight && ((i > 0 && touches(i - 1)) || (i + 1 < bands.size() && touches(i + 1))))
            bands.erase(bands.begin() + long(i));
        else
            ++i;
    }
    // Each band's place in the alternation, counted in half the spacing of bands two apart
    // (a script sits closer to the line below it than to the one above): a line of the other
    // script lost to the mask (joined to the portrait beside it) leaves a gap twice as wide,
    // and the lines after it keep their own script's place.
    std::vector<size_t> slot(bands.size(), 0);
    if (bands.size() >= 3) {
        std::vector<double> pairs;
        for (size_t i = 2; i < bands.size(); ++i)
            pairs.push_back(centre(bands[i]).y - centre(bands[i - 2]).y);
        std::nth_element(pairs.begin(), pairs.begin() + (pairs.size() - 1) / 2, pairs.end());
        const double spacing = std::max(2.0, pairs[(pairs.size() - 1) / 2]) / 2;
        for (size_t i = 1; i < bands.size(); ++i) {
            const double d = (centre(bands[i]).y - centre(bands[i - 1]).y) / spacing;
            slot[i] = slot[i - 1] + size_t(std::max(1L, std::lround(d)));
        }
    } else {
        std::iota(slot.begin(), slot.end(), size_t(0));
    }
    double even[2] = {0, 0};
    int count[2] = {0, 0};
    for (size_t i = 0; i < bands.size(); ++i) {
        even[slot[i] % 2] += evenness(text, densestRows(text, bands[i], lineHeight)) * bands[i].width;
        count[slot[i] % 2] += bands[i].width;
    }
    even[0] /= std::max(1, count[0]);
    even[1] /= std::max(1, count[1]);
    // Chinese print in a font with heavy level strokes fills its rows less evenly than most,
    // a line of house numbers' digits more: the other script's lines gather their ink far
    // more than either.
    const bool alternating = std::abs(even[0] - even[1]) > 0.2 && std::min(even[0], even[1]) < kScriptEvenness;
    out.bilingual = nameFull >= 2 || (alternating && (bands.size() >= 3 || (nameBands.size() >= 2 && bands.size() >= 2)));
    // A field's box around its line; on a bilingual card its margin stops short of the
    // other script's line just above, whose strokes would be read as part of the first
    // characters.
    auto boxOf = [&](const cv::Rect& band, const std::vector<cv::Rect>& all, const cv::Rect2d& prior) {
        cv::Rect box = fieldBox(band, f, prior, size);
        if (!out.bilingual)
            return box;
        int above = -1;
        for (const cv::Rect& b : all)
            if (b.y + b.height <= band.y && horizontalOverlap(b, band) > 0)
                above = std::max(above, b.y + b.height);
        if (above >= box.y && above < band.y) {
            box.height -= above + 1 - box.y;
            box.y = above + 1;
        }
        return box;
    };
    auto field = [&](const cv::Rect2d& area, const cv::Rect2d& prior, bool fromColumn) {
        const cv::Rect band = lowestFull(area, fromColumn);
        return band.empty() ? f.box(prior)
                            : boxOf(band, fromColumn ? inColumn(bandsOf(area)) : bandsOf(area), prior);
    };
    out.name = field(kNameArea, kNamePrior, true);
    // Print too faint for the mask (a blurred, low-contrast photo) leaves of a name only a
    // fleck far lower than a line: no line at all, the template's place holds it better.
    if (number && out.name.height < 0.75 * lineHeight)
        out.name = f.box(kNamePrior);
    out.sex = field(kSexArea, kSexPrior, false);
    out.nation = field(kNationArea, kNationPrior, false);
    out.birth = field(kBirthArea, kBirthPrior, false);
    const std::vector<cv::Rect> addressBands = bands;
    if (out.bilingual && bands.size() > 1) {
        // The scripts alternate line by line: of the two alternate sets of lines, the one
        // that fills its rows more evenly is the Chinese one (a short last line alone can
        // mislead, the set as a whole does not).
        const size_t phase = even[1] > even[0] ? 1 : 0;
        std::vector<cv::Rect> chinese;
        for (size_t i = 0; i < bands.size(); ++i)
            if (slot[i] % 2 == phase)
                chinese.push_back(bands[i]);
        bands = chinese;
    }
    // Faint print (a copy's uneven toner) may drop out of the mask at a line's end: each
    // line reaches at least to where the template's lines may end.
    const int lineEnd = int(f.x(kLineEnd));
    // A line of a single character made of parts stacked with a gap between (号, 吕) parts
    // into two bands, each lower than half a line: together they are the line.
    if (!out.bilingual)
        for (size_t i = 0; i + 1 < bands.size(); ++i) {
            const cv::Rect a = bands[i], b = bands[i + 1], u = a | b;
            if (a.height < lineHeight / 2 && b.height < lineHeight / 2 &&
                horizontalOverlap(a, b) >= 0.5 * std::min(a.width, b.width) &&
                u.height >= lineHeight / 2 && u.height <= 1.3 * lineHeight) {
                bands[i] = u;
                bands.erase(bands.begin() + long(i) + 1);
            }
        }
    for (size_t i = 0; i < bands.size() && out.address.size() < 3; ++i) {
        cv::Rect b = bands[i];
        // Chinese print stands about as tall as the number's digits; a band of half that is
        // a stamp's remnant (a bilingual card's other script was set aside above).
        if (!out.bilingual && b.height < lineHeight / 2)
            continue;
        // A stamp's rim or words just over or under a line, joined to its rows, make it far
        // taller than its print: when those rows hold little of its ink, the box keeps the
        // line's own rows, and the reader sees the line rather than the stamp.
        if (b.height > 1.3 * lineHeight) {
            const cv::Rect own = densestRows(text, b, int(std::lround(1.15 * lineHeight)));
            const int all = cv::countNonZero(text(b)), kept = cv::countNonZero(text(own));
            std::vector<cv::Point> pts;
            cv::findNonZero(text(own), pts);
            if (kept >= 0.8 * all && !pts.empty())
                b = cv::boundingRect(pts) + own.tl();
        }
        if (b.x + b.width < lineEnd)
            b.width = lineEnd - b.x;
        out.address.push_back(boxOf(b, addressBands, kAddressPrior));
    }
    if (out.address.empty())
        out.address.push_back(f.box(kAddressPrior));
    // A frame thrown far off by stray print could leave a box with nothing in it: such a
    // box falls back to the template's.
    PrintFrame plain;
    plain.w = W;
    plain.h = H;
    auto sane = [&](cv::Rect& r, const cv::Rect2d& prior) {
        if (r.width < 4 || r.height < 4)
            r = plain.box(prior);
    };
    sane(out.name, kNamePrior);
    sane(out.sex, kSexPrior);
    sane(out.nation, kNationPrior);
    sane(out.birth, kBirthPrior);
    sane(out.number, kNumberPrior);
    for (cv::Rect& r : out.address)
        sane(r, kAddressPrior);
    return out;
}

BackLayout layoutBack(const cv::Mat& mask0)
{
    const cv::Mat& card = mask0;
    BackLayout out;
    out.angle = PrintAngle(mask0);
    cv::Mat mask = Straighten(mask0, out.angle, cv::INTER_NEAREST);
    const int W = card.cols, H = card.rows;
    cv::Mat text;
    const std::vector<TextLine> lines = FindLines(mask, int(0.12 * H), &text);
    // The validity is the lowest line of print that runs across the card: issuing
    // authority above it, nothing below. Its label, printed lighter, may fade out of a faint
    // copy's ink and leave the dates alone, a fifth of the card wide past its middle.
    const TextLine* last = nullptr;
    for (const TextLine& l : lines)
        if ((l.box.width > 0.3 * W || (l.box.width > 0.18 * W && l.box.x + l.box.width > 0.55 * W)) &&
            centre(l.box).y > 0.55 * H && l.box.height < 0.1 * H)
            last = &l;
    if (!last) {
        PrintFrame f;
        f.w = W;
        f.h = H;
        out.validity = f.box(kValidityPrior);
        return out;
    }
    out.found = true;
    const int datesBegin = int(kValidityPrior.x * W);
    // Thin dates on a faint copy may break into specks that make no line: only their label
    // is left, in the labels' column below the wide line found. That row is the validity's,
    // the dates where they begin to where they end on a card.
    for (const TextLine& l : lines)
        if (l.box.y > last->box.y + last->box.height && l.box.x < datesBegin && l.box.x + l.box.width < datesBegin + l.box.height &&
            l.box.width > 0.06 * W && l.box.height < 0.1 * H && 2 * l.box.height > last->box.height &&
            l.box.height < 2 * last->box.height) {
            const int m = std::max(3, l.box.height / 4);
            const int end = int((kValidityPrior.x + kValidityPrior.width) * W);
            out.validity = grow(cv::Rect(datesBegin, l.box.y, end - datesBegin, l.box.height), m, m, card.size());
            return out;
        }
    // The dates are the widest run of the line; the label 有效期限 stands before them. Faint
    // dates part into short runs beside a darker label: the widest run centred where the
    // dates begin or later, when there is one.
    const TextRun* dates = nullptr;
    for (const TextRun& r : last->runs)
        if (r.box.x + r.box.width / 2 >= datesBegin && (!dates || r.box.width > dates->box.width))
            dates = &r;
    if (!dates)
        for (const TextRun& r : last->runs)
            if (!dates || r.box.width > dates->box.width)
                dates = &r;
    cv::Rect box = dates->box;
    for (const TextRun& r : last->runs)
        if (r.box.x > dates->box.x)
            box |= r.box;
    // Faint or widely set dates may part in two runs, the widest only the later date: the
    // box reaches back to where the dates begin, well clear of the label. A card located a
    // little large or shifted brings the label's end past that point: the box stops short
    // of the label's runs (those centred before the dates begin).
    int from = datesBegin;
    for (const TextRun& r : last->runs)
        if (r.box.x + r.box.width / 2 < datesBegin && r.box.x + r.box.width <= box.x)
            from = std::max(from, r.box.x + r.box.width + box.height / 4);
    if (box.x > from + box.height) {
        box.width += box.x - from;
        box.x = from;
    }
    // A stamp's remnant crossing the dates makes their line taller than the print, up into
    // or joined with the line above: the box keeps the rows of the lowest band that holds a
    // fair share of the ink (a remnant's stroke alone holds little).
    const std::vector<cv::Rect> bands = bandsIn(text, box & cv::Rect(0, 0, W, H), int(0.04 * H));
    if (bands.size() > 1) {
        std::vector<int> ink;
        for (const cv::Rect& b : bands)
            ink.push_back(cv::countNonZero(text(b)));
        const int most = *std::max_element(ink.begin(), ink.end());
        for (size_t i = bands.size(); i-- > 0;)
            if (ink[i] >= 0.3 * most) {
                box.y = bands[i].y;
                box.height = bands[i].height;
                break;
            }
    }
    const int m = std::max(3, box.height / 4);
    out.validity = grow(box, m, m, card.size());
    return out;
}

} // namespace

FrontLayout LayoutFront(const cv::Mat& card, bool coarse, bool greyPrint)
{
    FrontLayout out = layoutFront(halfMask(card, coarse, greyPrint));
    const double k = 1 / kLayoutScale;
    const cv::Size size = card.size();
    out.upright = Straighten(card, out.angle, cv::INTER_LINEAR);
    for (cv::Rect* r : {&out.name, &out.sex, &out.nation, &out.birth, &out.number})
        *r = scaled(*r, k, size);
    for (cv::Rect& r : out.address)
        r = scaled(r, k, size);
    for (TextLine& l : out.lines) {
        l.box = scaled(l.box, k, size);
        for (TextRun& r : l.runs)
            r.box = scaled(r.box, k, size);
    }
    out.frame.w = card.cols;
    out.frame.h = card.rows;
    out.frame.ox *= k;
    out.frame.oy *= k;
    return out;
}

BackLayout LayoutBack(const cv::Mat& card)
{
    BackLayout out = layoutBack(halfMask(card));
    out.upright = Straighten(card, out.angle, cv::INTER_LINEAR);
    out.validity = scaled(out.validity, 1 / kLayoutScale, card.size());
    return out;
}

} // namespace idcard
