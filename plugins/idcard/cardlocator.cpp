#include "cardlocator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace idcard {

namespace {

constexpr double kAspect = 85.6 / 54.0;

// Corners ordered around the centre, starting so that the first edge is a long one.
std::vector<cv::Point2f> orderCorners(std::vector<cv::Point2f> q)
{
    cv::Point2f c(0, 0);
    for (auto& p : q)
        c += p;
    c *= 0.25f;
    std::sort(q.begin(), q.end(), [&](const cv::Point2f& a, const cv::Point2f& b) {
        return std::atan2(a.y - c.y, a.x - c.x) < std::atan2(b.y - c.y, b.x - c.x);
    });
    auto len = [](cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); };
    if (len(q[0], q[1]) + len(q[2], q[3]) < len(q[1], q[2]) + len(q[3], q[0]))
        std::rotate(q.begin(), q.begin() + 1, q.end());
    return q;
}

cv::Mat warpCard(const cv::Mat& scan, const std::vector<cv::Point2f>& quad)
{
    std::vector<cv::Point2f> dst = {{0, 0}, {float(kCardW), 0}, {float(kCardW), float(kCardH)},
                                    {0, float(kCardH)}};
    cv::Mat M = cv::getPerspectiveTransform(quad, dst);
    double side = std::hypot(quad[1].x - quad[0].x, quad[1].y - quad[0].y);
    cv::Mat out;
    cv::Mat src = scan;
    if (side > 1.6 * kCardW) {
        // Shrink first so the warp does not alias fine print.
        double f = 1.2 * kCardW / side;
        cv::resize(scan, src, cv::Size(), f, f, cv::INTER_AREA);
        std::vector<cv::Point2f> q = quad;
        for (auto& p : q)
            p *= f;
        M = cv::getPerspectiveTransform(q, dst);
    }
    cv::warpPerspective(src, out, M, cv::Size(kCardW, kCardH), cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    return out;
}

// Share of dark pixels inside a rectangle given in card fractions.
double density(const cv::Mat& ink, double x0, double y0, double x1, double y1)
{
    cv::Rect r(cv::Point(int(x0 * ink.cols), int(y0 * ink.rows)),
               cv::Point(int(x1 * ink.cols), int(y1 * ink.rows)));
    r &= cv::Rect(0, 0, ink.cols, ink.rows);
    if (r.area() == 0)
        return 0;
    return cv::countNonZero(ink(r)) / double(r.area());
}

struct Verdict {
    Side side;
    bool turned;
    double score;
};

// Which side the card shows and whether it lies upside down, from where the ink is.
Verdict classify(const cv::Mat& card)
{
    cv::Mat grey, small, ink;
    if (card.channels() == 3)
        cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
    else
        grey = card;
    cv::resize(grey, small, cv::Size(200, 126), 0, 0, cv::INTER_AREA);
    cv::threshold(small, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    Verdict best{Side::Front, false, -1e9};
    for (bool turned : {false, true}) {
        auto d = [&](double x0, double y0, double x1, double y1) {
            return turned ? density(ink, 1 - x1, 1 - y1, 1 - x0, 1 - y0)
                          : density(ink, x0, y0, x1, y1);
        };
        double photo = d(0.66, 0.20, 0.89, 0.70), number = d(0.37, 0.81, 0.93, 0.89);
        double front = std::min(photo, 0.5) + std::min(number, 0.4) -
                       2 * (d(0.05, 0.02, 0.95, 0.13) + d(0.62, 0.75, 0.97, 0.79));
        if (photo < 0.1 || number < 0.08)
            front -= 1;
        double emblem = d(0.08, 0.12, 0.22, 0.34), title = d(0.34, 0.12, 0.9, 0.44);
        double back = std::min(emblem, 0.6) + 0.5 * std::min(title, 0.4) -
                      2 * (d(0.05, 0.48, 0.95, 0.64) + d(0.05, 0.91, 0.95, 0.99));
        if (emblem < 0.3 || title < 0.05)
            back -= 1;
        if (front > best.score)
            best = {Side::Front, turned, front};
        if (back > best.score)
            best = {Side::Back, turned, back};
    }
    return best;
}

// Card-shaped regions of a mask (at the working scale f) as quads in scan coordinates.
std::vector<std::vector<cv::Point2f>> cardShapes(const cv::Mat& mask, double f)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::vector<cv::Point2f>> out;
    const double minArea = 0.03 * mask.total();
    for (const auto& c : contours) {
        double area = cv::contourArea(c);
        if (area < minArea)
            continue;
        cv::RotatedRect rr = cv::minAreaRect(c);
        double lo = std::min(rr.size.width, rr.size.height), hi = std::max(rr.size.width, rr.size.height);
        if (lo < 20 || hi / lo < 1.35 || hi / lo > 1.85 || area < 0.85 * rr.size.area())
            continue;
        std::vector<cv::Point2f> quad(4);
        std::vector<cv::Point> poly;
        cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
        if (poly.size() == 4 && cv::isContourConvex(poly)) {
            for (int i = 0; i < 4; ++i)
                quad[i] = cv::Point2f(poly[i]);
        } else {
            rr.points(quad.data());
        }
        for (auto& p : quad)
            p *= float(1 / f);
        out.push_back(orderCorners(quad));
    }
    return out;
}

std::vector<std::vector<cv::Point2f>> candidates(const cv::Mat& grey)
{
    const double f = std::min(1.0, 1000.0 / std::max(grey.cols, grey.rows));
    cv::Mat small, mask;
    cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
    const int k = std::max(3, std::min(small.cols, small.rows) / 100) | 1;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    // A card on a darker bed: the brighter part.
    cv::Mat blurred;
    cv::GaussianBlur(small, blurred, cv::Size(5, 5), 0);
    cv::threshold(blurred, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);
    return cardShapes(mask, f);
}

std::vector<std::vector<cv::Point2f>> lightBedCandidates(const cv::Mat& scan, const cv::Mat& grey)
{
    const double f = std::min(1.0, 1000.0 / std::max(grey.cols, grey.rows));
    cv::Mat small, mask;
    cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
    const int k = std::max(3, std::min(small.cols, small.rows) / 100) | 1;
    // A card on a light bed: the part with print and background pattern, and in colour the
    // tinted part, against the plain bed.
    cv::Mat gx, gy, texture;
    cv::Sobel(small, gx, CV_32F, 1, 0);
    cv::Sobel(small, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, texture);
    if (scan.channels() == 3) {
        cv::Mat colour, hsv;
        cv::resize(scan, colour, small.size(), 0, 0, cv::INTER_AREA);
        cv::cvtColor(colour, hsv, cv::COLOR_BGR2HSV);
        std::vector<cv::Mat> ch;
        cv::split(hsv, ch);
        cv::Mat sat;
        ch[1].convertTo(sat, CV_32F, 4.0);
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
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3 * k, 3 * k)));
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(4 * k + 1, 4 * k + 1)));
    return cardShapes(mask, f);
}

} // namespace

Location LocateCards(const cv::Mat& scan)
{
    Location loc;
    if (scan.empty() || scan.cols < 64 || scan.rows < 64)
        return loc;
    cv::Mat grey;
    if (scan.channels() == 3)
        cv::cvtColor(scan, grey, cv::COLOR_BGR2GRAY);
    else
        grey = scan;
    std::vector<std::vector<cv::Point2f>> quads = candidates(grey);
    // A tight crop: the card is the whole image.
    const double aspect = double(std::max(scan.cols, scan.rows)) / std::min(scan.cols, scan.rows);
    if (std::abs(aspect - kAspect) < 0.12) {
        float w = float(scan.cols), h = float(scan.rows);
        quads.push_back(orderCorners({{0, 0}, {w, 0}, {w, h}, {0, h}}));
    }
    for (int stage = 0; stage < 2 && !loc.hasFront; ++stage) {
        if (stage == 1)
            quads = lightBedCandidates(scan, grey);
        for (const auto& quad : quads) {
            LocatedCard card;
            card.image = warpCard(scan, quad);
            Verdict v = classify(card.image);
            if (v.score < 0.15)
                continue;
            card.quad = quad;
            if (v.turned) {
                cv::rotate(card.image, card.image, cv::ROTATE_180);
                std::rotate(card.quad.begin(), card.quad.begin() + 2, card.quad.end());
            }
            card.side = v.side;
            card.score = v.score;
            LocatedCard& slot = v.side == Side::Front ? loc.front : loc.back;
            bool& has = v.side == Side::Front ? loc.hasFront : loc.hasBack;
            if (!has || v.score > slot.score) {
                slot = card;
                has = true;
            }
        }
    }
    return loc;
}

cv::Mat CutRegion(const cv::Mat& scan, const LocatedCard& card, const cv::Rect2d& fr)
{
    const auto& q = card.quad;
    auto at = [&](double u, double v) {
        cv::Point2f top = q[0] + (q[1] - q[0]) * float(u), bottom = q[3] + (q[2] - q[3]) * float(u);
        return top + (bottom - top) * float(v);
    };
    // Corners of the region in the scan (bilinear in the card quad, good for mild perspective).
    std::vector<cv::Point2f> src = {at(fr.x, fr.y), at(fr.x + fr.width, fr.y),
                                    at(fr.x + fr.width, fr.y + fr.height), at(fr.x, fr.y + fr.height)};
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
