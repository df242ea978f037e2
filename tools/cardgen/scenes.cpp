/*
 * Builds random test pictures: a scanned page holding two cards, a phone photo of one card, and
 * decoy pictures with no card. ComposePage and ComposePhone choose where the card goes, draw it
 * through Paste and hand back its corners in pixels, which LightBed and Stamp take to find the
 * card again. Corners run from the card's own top left to top right, bottom right and bottom left,
 * whatever its turn on the picture. Every random choice comes from the caller's Rng, so adding,
 * dropping or reordering a draw changes everything drawn after it.
 */
#include "scenes.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Image y grows downwards, so a positive angle turns clockwise on screen: (1, 0) turned by 90
// degrees becomes (0, 1), which points down.
cv::Point2f rotate(cv::Point2f p, double deg)
{
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    return {float(p.x * c - p.y * s), float(p.x * s + p.y * c)};
}

double length(cv::Point2f v)
{
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y);
}

cv::Mat fromQImage(const QImage& img)
{
    QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    // This header borrows the pixels of rgb, and takes bytesPerLine because Qt pads its rows. The
    // conversion below writes to a buffer of its own, so the result outlives rgb.
    cv::Mat m(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine());
    cv::Mat bgr;
    cv::cvtColor(m, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// Adds Gaussian noise of sigma grey levels to an 8-bit image.
void addNoise(cv::Mat& img, double sigma, Rng& rng)
{
    if (sigma <= 0)
        return;
    // Noise is signed, so it needs 16-bit signed values. The sum is clipped to 0..255 only on the
    // way back to 8 bits.
    cv::Mat n(img.size(), CV_MAKETYPE(CV_16S, img.channels()));
    // One draw seeds OpenCV's generator, so the picture's size has no effect on how far rng
    // advances. A sigma of zero or less returns earlier and takes no draw.
    cv::RNG cvr(rng.next());
    cvr.fill(n, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(sigma));
    cv::Mat s;
    img.convertTo(s, n.type());
    s += n;
    s.convertTo(img, img.type());
}

// Common characters for pages of text that are not cards.
const char* kProse =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而"
    "方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应"
    "开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命"
    "此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求"
    "老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光";

} // namespace

// The flags rank: any beats quarter, and quarter beats the range. A quarter turn gets up to 2
// degrees of skew, so a draw of 3 gives 268 to 272, and a draw of 0 may give a slightly negative
// angle.
double PickAngle(Rng& rng, const Turn& t)
{
    if (t.any)
        return rng.uniform(0, 360);
    if (t.quarter)
        return 90.0 * rng.below(4) + rng.uniform(-2, 2);
    return rng.uniform(t.range);
}

// Maps the whole card onto dst and writes into canvas in place; parts outside the canvas are cut
// off. The card and the canvas must have the same pixel type: otherwise the warp allocates a new
// output for itself and the canvas stays unchanged.
void Paste(const cv::Mat& card, cv::Mat& canvas, const Quad& dst)
{
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const auto& p : dst) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    // One spare pixel is kept on each side, and the right and bottom bounds are exclusive. With x
    // from 10.4 to 20.2 the columns are 9 to 22. Warping just this box saves going over the whole
    // canvas.
    cv::Rect roi(cv::Point(int(std::floor(x0)) - 1, int(std::floor(y0)) - 1),
                 cv::Point(int(std::ceil(x1)) + 2, int(std::ceil(y1)) + 2));
    roi &= cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (roi.empty())
        return;
    // The warp writes to the box, so the corners move to the box's origin. They may turn negative
    // where the canvas edge cut the box.
    Quad local = dst;
    for (auto& p : local)
        p -= cv::Point2f(float(roi.x), float(roi.y));
    const float w = float(card.cols), h = float(card.rows);
    const Quad src = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::Mat M = cv::getPerspectiveTransform(src, local);
    // A view of the canvas, not a copy. The transparent border leaves its pixels alone wherever
    // the card does not reach.
    cv::Mat sub = canvas(roi);
    cv::warpPerspective(card, sub, M, roi.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
}

// Smooth noise in -1..1: a coarse grid of random values enlarged to the full size. More cells give
// finer detail. For 1600 x 1200 and 12 cells, the height gets 12 * 1200 / 1600 = 9, and the grid
// is 14 x 11 with the two extra each way.
cv::Mat LowNoise(cv::Size size, int cells, Rng& rng)
{
    const int cw = std::max(2, cells), ch = std::max(2, cells * size.height / std::max(1, size.width));
    cv::Mat small(ch + 2, cw + 2, CV_32F);
    cv::RNG cvr(rng.next());
    cvr.fill(small, cv::RNG::UNIFORM, -1, 1);
    cv::Mat big;
    cv::resize(small, big, size, 0, 0, cv::INTER_CUBIC);
    // Cubic interpolation can overshoot the grid's values; callers scale the result on the
    // understanding that it stays within -1..1.
    cv::max(big, -1, big);
    cv::min(big, 1, big);
    return big;
}

// Changes a page in place after the cards are on it; the quads must be in the canvas's own pixels,
// as ComposePage returns them.
void LightBed(cv::Mat& canvas, const std::vector<Quad>& cards, double dpi, Rng& rng)
{
    // A lid's faint unevenness, then the thin grey line where the card's edge casts a shadow.
    cv::Mat f;
    // Floats hold the negative noise, and values past 0 or 255 are clipped once on the way back.
    canvas.convertTo(f, CV_32FC3);
    cv::Mat n = LowNoise(canvas.size(), 5, rng) * rng.uniform(1, 4);
    cv::Mat n3;
    cv::merge(std::vector<cv::Mat>{n, n, n}, n3);
    f += n3;
    f.convertTo(canvas, CV_8UC3);
    const double ppm = dpi / 25.4;
    const double dark = rng.uniform(20, 70);
    cv::Mat rim = cv::Mat::zeros(canvas.size(), CV_8U);
    for (const Quad& q : cards) {
        std::vector<cv::Point> pts;
        // Corners go in as fixed point with 4 fractional bits, matching the shift of 4 given to
        // polylines: 10.5 becomes 168. Whole pixels would make the outline step away from a
        // slightly turned card.
        for (const auto& p : q)
            pts.emplace_back(cvRound(p.x * 16), cvRound(p.y * 16));
        cv::polylines(rim, pts, true, cv::Scalar(255), std::max(1, cvRound(0.25 * ppm)), cv::LINE_AA, 4);
    }
    cv::GaussianBlur(rim, rim, cv::Size(0, 0), std::max(0.5, 0.12 * ppm));
    std::vector<cv::Mat> ch;
    cv::split(canvas, ch);
    cv::Mat rf;
    // Scales the mask so that a full 255 takes away dark grey levels: with dark at 51 the factor
    // is 0.2. The blur has already lowered the peak of a thin line, so the shadow is usually
    // fainter than that.
    rim.convertTo(rf, CV_32F, dark / 255.0);
    for (auto& c : ch) {
        cv::Mat cf;
        c.convertTo(cf, CV_32F);
        cf -= rf;
        cf.convertTo(c, CV_8U);
    }
    cv::merge(ch, canvas);
}

// Lays both sides of a card on an A4 page at separate angles. The two quads and frontAngle are
// results, and the angle of the back is not reported. The back's half size is taken from the
// front, so both are drawn equally large.
cv::Mat ComposePage(Rng& rng, const Turn& turn, const cv::Mat& front, const cv::Mat& back, double dpi,
                    Quad& frontQuad, Quad& backQuad, double& frontAngle)
{
    // Pixels per millimetre: 300 dpi gives 11.81, and an A4 page of 2480 x 3508.
    const double ppm = dpi / 25.4;
    int W = cvRound(210 * ppm), H = cvRound(297 * ppm);
    if (rng.chance(0.15))
        std::swap(W, H);
    const int paper = static_cast<int>(rng.uniform(238, 254));
    cv::Mat page(H, W, CV_8UC3, cv::Scalar(paper, paper, paper));
    const double margin = 5 * ppm, gap = 3 * ppm;
    const float cw = float(front.cols), ch = float(front.rows);
    const Quad local = {{-cw / 2, -ch / 2}, {cw / 2, -ch / 2}, {cw / 2, ch / 2}, {-cw / 2, ch / 2}};
    std::vector<cv::Rect2d> placed;
    // The first card has the free choice of place and the second must avoid it, so which side goes
    // first is random too.
    const bool frontFirst = rng.chance(0.5);
    for (int k = 0; k < 2; ++k) {
        const bool isFront = (k == 0) == frontFirst;
        Quad q;
        double angle = 0;
        // Up to 60 random tries, then a fixed upright place that is accepted even if it clashes,
        // which is what ends the loop.
        for (int attempt = 0;; ++attempt) {
            angle = attempt < 60 ? PickAngle(rng, turn) : 0;
            Quad r;
            double ex = 0, ey = 0;
            for (const auto& p : local) {
                r.push_back(rotate(p, angle));
                // Half the width and height of the turned card's bounding box. A 1000 x 600 card
                // at 90 degrees gives ex = 300 and ey = 500.
                ex = std::max(ex, double(std::abs(r.back().x)));
                ey = std::max(ey, double(std::abs(r.back().y)));
            }
            double cx, cy;
            if (attempt < 60) {
                // At this angle the card cannot keep its margins, so the position ranges below
                // would be reversed; the next try picks a new angle.
                if (W - 2 * (margin + ex) < 0 || H - 2 * (margin + ey) < 0)
                    continue;
                cx = rng.uniform(margin + ex, W - margin - ex);
                cy = rng.uniform(margin + ey, H - margin - ey);
            } else {
                // Nothing random fitted: one above the other, upright.
                cx = W / 2.0;
                cy = H * (k == 0 ? 0.25 : 0.72);
            }
            // Each box is grown by the gap, so cards placed at random keep their bounding boxes at
            // least 6 mm apart in one direction. The test uses these upright boxes, not the turned
            // outlines, and so refuses some places that would fit.
            cv::Rect2d box(cx - ex - gap, cy - ey - gap, 2 * (ex + gap), 2 * (ey + gap));
            bool clash = false;
            for (const auto& b : placed)
                clash = clash || (b & box).area() > 0;
            if (clash && attempt < 60)
                continue;
            placed.push_back(box);
            for (auto& p : r)
                p += cv::Point2f(float(cx), float(cy));
            q = r;
            break;
        }
        Paste(isFront ? front : back, page, q);
        if (isFront) {
            frontQuad = q;
            frontAngle = angle;
        } else {
            backQuad = q;
        }
    }
    return page;
}

// Works out the card's corners first, then paints the background, the card, a possible thumb and
// the light over it. Nothing after the corners moves the picture's geometry, so quad stays valid
// for the returned image, though the thumb may hide part of an edge.
cv::Mat ComposePhone(Rng& rng, const PhoneOptions& o, const cv::Mat& card, Quad& quad, double& angle)
{
    // The width is cut to a multiple of 4 so that 4:3 comes out exact: 1999 becomes 1996 x 1497.
    int W = 4 * (static_cast<int>(rng.uniform(1600, 2048)) / 4), H = W * 3 / 4;
    if (rng.chance(0.2))
        std::swap(W, H);
    // The card in space: turned in its plane, tilted away from the camera, then projected.
    angle = PickAngle(rng, o.turn);
    double dx = rng.uniform(-1, 1), dy = rng.uniform(-1, 1);
    // Turns the random pair into a direction of length 1, so the tilt is shared between the two
    // axes by direction alone. The floor avoids dividing by zero.
    const double dn = std::max(1e-6, std::sqrt(dx * dx + dy * dy));
    const double tilt = rng.uniform(0, o.tilt) * M_PI / 180;
    const double ax = tilt * dx / dn, ay = tilt * dy / dn;
    const double dist = rng.uniform(130, 260); // mm from the lens
    std::vector<cv::Point2d> proj;
    // Half the card's size in millimetres, in the corner order Paste expects. The shape comes from
    // these numbers, not from the bitmap's proportions.
    for (auto c : {cv::Point2f(-42.8f, -27), cv::Point2f(42.8f, -27), cv::Point2f(42.8f, 27), cv::Point2f(-42.8f, 27)}) {
        cv::Point2f r = rotate(c, angle);
        double x = r.x, y = r.y, z = 0;
        // Tilts about the x axis, then about the y axis. The division by depth below cannot hit
        // zero: a corner lies at most 50.6 mm from the card's centre, and the lens is at least 130
        // mm away.
        double y1 = y * std::cos(ax) - z * std::sin(ax), z1 = y * std::sin(ax) + z * std::cos(ax);
        double x2 = x * std::cos(ay) + z1 * std::sin(ay), z2 = -x * std::sin(ay) + z1 * std::cos(ay);
        proj.emplace_back(x2 / (z2 + dist), y1 / (z2 + dist));
    }
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& p : proj)
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    const double bw = x1 - x0, bh = y1 - y0, margin = 0.02 * std::min(W, H);
    // The wanted share of the frame's width, held back so the bounding box fits inside the margins
    // both ways. Without the two limits the ranges for ox and oy could be reversed. In a 2000 x
    // 1500 frame the margin is 30, so the box is at most 1440 high.
    const double s = std::min({rng.uniform(o.fill) * W / bw, (H - 2 * margin) / bh, (W - 2 * margin) / bw});
    const double ox = rng.uniform(margin, W - margin - s * bw), oy = rng.uniform(margin, H - margin - s * bh);
    quad.clear();
    for (const auto& p : proj)
        quad.emplace_back(float(ox + (p.x - x0) * s), float(oy + (p.y - y0) * s));

    // The background: wood, fabric or a plain desk.
    cv::Mat bg(H, W, CV_32FC3);
    // broad is used again to shade the thumb, so it must keep the size of the picture.
    const cv::Mat fine = LowNoise(bg.size(), 80, rng), broad = LowNoise(bg.size(), 6, rng);
    const int kind = rng.below(3);
    cv::Vec3f base;
    if (kind == 0)
        base = cv::Vec3f(float(rng.uniform(40, 90)), float(rng.uniform(80, 130)), float(rng.uniform(120, 190)));
    else
        base = cv::Vec3f(float(rng.uniform(40, 220)), float(rng.uniform(40, 220)), float(rng.uniform(40, 220)));
    // Drawn for every kind, used or not, so the background's kind does not change how many draws
    // follow.
    const double phi = rng.uniform(0, M_PI), period = rng.uniform(0.025, 0.07) * W, weave = rng.uniform(0.35, 0.9);
    const double cp = std::cos(phi), sp = std::sin(phi);
    for (int y = 0; y < H; ++y) {
        cv::Vec3f* row = bg.ptr<cv::Vec3f>(y);
        const float* fr = fine.ptr<float>(y);
        const float* br = broad.ptr<float>(y);
        for (int x = 0; x < W; ++x) {
            double shade;
            if (kind == 0)
                shade = 0.86 + 0.08 * std::sin(6.2831853 * (x * cp + y * sp) / period + 4 * br[x]) +
                        0.04 * std::sin(6.2831853 * 3.7 * (x * cp + y * sp) / period + 9 * br[x] + 3 * fr[x]) +
                        0.05 * fr[x];
            else if (kind == 1)
                shade = 0.85 + 0.12 * (std::sin(x * weave) * std::sin(y * weave * 1.03)) + 0.06 * fr[x] + 0.05 * br[x];
            else
                shade = 1 + 0.07 * br[x] + 0.02 * fr[x];
            row[x] = base * float(shade);
        }
    }
    cv::Mat img;
    bg.convertTo(img, CV_8UC3);

    // The card, first brought near the size it appears at so the warp does not alias.
    double edge = 0;
    // The longest side is taken because perspective makes opposite sides differ.
    for (int i = 0; i < 4; ++i)
        edge = std::max(edge, length(quad[(i + 1) % 4] - quad[i]));
    cv::Mat scaled = card;
    // Keeps 1.3 times the final size, to leave the warp some detail. A card 2000 wide shown 1000
    // wide is first reduced to 1300; one already near its final size is used as it is. Paste reads
    // the size from the bitmap, so quad needs no change.
    if (edge * 1.3 < card.cols) {
        const double f = edge * 1.3 / card.cols;
        cv::resize(card, scaled, cv::Size(), f, f, cv::INTER_AREA);
    }
    Paste(scaled, img, quad);

    // A thumb over one short edge, the hand behind it off the card.
    if (rng.chance(0.45)) {
        const bool right = rng.chance(0.5);
        // Corners 1 and 2 bound the card's right edge, 0 and 3 its left, in the card's own
        // directions.
        const cv::Point2f a = quad[right ? 1 : 0], b = quad[right ? 2 : 3];
        const cv::Point2f m = a + (b - a) * float(rng.uniform(0.3, 0.7));
        cv::Point2f centre(0, 0);
        for (const auto& p : quad)
            centre += p * 0.25f;
        cv::Point2f d = centre - m;
        d *= float(1 / std::max(1e-6, length(d)));
        const double cardW = length(quad[1] - quad[0]);
        const double L = 0.3 * cardW, into = rng.uniform(0.01, 0.05) * cardW;
        // Puts the ellipse's tip exactly into past the edge. For a card 1000 wide and into = 30, L
        // is 300, the centre lies 120 outside the edge and the tip 30 inside.
        const cv::Point2f thumb = m + d * float(into - L / 2);
        const cv::Point2f palm = m - d * float(0.42 * cardW);
        cv::Mat mask = cv::Mat::zeros(img.size(), CV_8U);
        const double deg = std::atan2(d.y, d.x) * 180 / M_PI;
        cv::ellipse(mask, cv::RotatedRect(thumb, cv::Size2f(float(L), float(0.13 * cardW)), float(deg)), cv::Scalar(255), -1,
                    cv::LINE_AA);
        cv::ellipse(mask, cv::RotatedRect(palm, cv::Size2f(float(0.9 * cardW), float(0.6 * cardW)), float(deg)),
                    cv::Scalar(255), -1, cv::LINE_AA);
        // Rounded shading: darker towards the outline; a paler nail at the thumb's tip.
        cv::Mat soft;
        // Taken from the sharp mask, so it must come before the mask's own blur below. The wide
        // blur gives the depth for shading; the narrow one only softens the outline.
        cv::GaussianBlur(mask, soft, cv::Size(0, 0), std::max(1.0, 0.04 * cardW));
        cv::Mat nail = cv::Mat::zeros(img.size(), CV_8U);
        cv::ellipse(nail, cv::RotatedRect(thumb + d * float(0.32 * L), cv::Size2f(float(0.22 * L), float(0.08 * cardW)), float(deg)),
                    cv::Scalar(255), -1, cv::LINE_AA);
        cv::GaussianBlur(mask, mask, cv::Size(0, 0), 1.5);
        const cv::Vec3f skin(float(rng.uniform(110, 170)), float(rng.uniform(140, 190)), float(rng.uniform(185, 235)));
        for (int y = 0; y < img.rows; ++y) {
            cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
            const uchar* mr = mask.ptr<uchar>(y);
            const uchar* sr = soft.ptr<uchar>(y);
            const uchar* nr = nail.ptr<uchar>(y);
            const float* br = broad.ptr<float>(y);
            for (int x = 0; x < img.cols; ++x) {
                if (!mr[x])
                    continue;
                const float a = mr[x] / 255.f;
                // Away from the nail and with no broad noise, the deep inside gets 0.72 + 0.3 =
                // 1.02, while the outline, where soft is near half, gets about 0.87.
                const float shade = float(0.72 + 0.3 * sr[x] / 255.0 + 0.06 * br[x] + 0.12 * nr[x] / 255.0);
                const cv::Vec3f c = skin * shade;
                for (int k = 0; k < 3; ++k)
                    row[x][k] = cv::saturate_cast<uchar>(row[x][k] * (1 - a) + c[k] * a);
            }
        }
    }

    // Light: a shadow's soft edge across the frame, falloff to the corners, a colour cast.
    cv::Mat f;
    img.convertTo(f, CV_32FC3);
    const bool shadow = rng.chance(0.6);
    const double sx = rng.uniform(0, W), sy = rng.uniform(0, H), sa = rng.uniform(0, 2 * M_PI);
    const double sDepth = rng.uniform(0.15, 0.4), soft = rng.uniform(0.01, 0.05) * W;
    const double vig = rng.uniform(0.15, 0.45), vx = rng.uniform(0.3, 0.7) * W, vy = rng.uniform(0.3, 0.7) * H;
    // The squared half diagonal, so vig is the loss at that distance from the light's centre. The
    // centre may be off the middle, which puts the farthest corner at up to 1.96 times this. With
    // vig at most 0.45 the factor stays above 0.11 and never turns negative.
    const double rmax2 = double(W) * W / 4 + double(H) * H / 4;
    const cv::Vec3f cast(float(rng.uniform(0.9, 1.08)), float(rng.uniform(0.95, 1.05)), float(rng.uniform(0.92, 1.1)));
    const double exposure = rng.uniform(0.8, 1.1);
    for (int y = 0; y < H; ++y) {
        cv::Vec3f* row = f.ptr<cv::Vec3f>(y);
        for (int x = 0; x < W; ++x) {
            double g = exposure * (1 - vig * ((x - vx) * (x - vx) + (y - vy) * (y - vy)) / rmax2);
            if (shadow) {
                // Signed distance from a line through (sx, sy). The shadow grows from nothing at
                // -soft to its full depth at +soft.
                const double dd = (x - sx) * std::cos(sa) + (y - sy) * std::sin(sa);
                g *= 1 - sDepth * std::clamp(0.5 + dd / (2 * soft), 0.0, 1.0);
            }
            row[x] = cv::Vec3f(row[x][0] * cast[0], row[x][1] * cast[1], row[x][2] * cast[2]) * float(g);
        }
    }
    f.convertTo(img, CV_8UC3);
    // The blur stands for the lens and the noise for the sensor, so the noise comes last; blurred
    // with the rest it would lose its grain.
    cv::GaussianBlur(img, img, cv::Size(0, 0), rng.uniform(0.5, 1.3));
    addNoise(img, rng.uniform(2, 6), rng);
    return img;
}

// Takes a grey or BGR picture and replaces it with a grey one in three equal channels, so Stamp
// can still put colour on it afterwards.
void Photocopy(cv::Mat& img, double dpi, Rng& rng)
{
    cv::Mat g;
    if (img.channels() == 3)
        cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
    else
        g = img;
    // A copier drops light tints to paper white and lifts black to a grey of little contrast.
    const double lo = rng.uniform(25, 70), hi = rng.uniform(180, 220);
    const double black = rng.uniform(30, 85), white = rng.uniform(200, 240);
    cv::Mat f;
    // Sends lo to 0 and hi to 1, and the clamps flatten what lies beyond. With lo 50, hi 200,
    // black 60 and white 220, a grey of 125 becomes 0.5 and then 140, while 230 becomes plain 220.
    g.convertTo(f, CV_32F, 1 / (hi - lo), -lo / (hi - lo));
    cv::max(f, 0, f);
    cv::min(f, 1, f);
    f = f * (white - black) + black;
    // Uneven toner density: broad patches and a band along the drum.
    cv::Mat density = LowNoise(f.size(), 3, rng) * rng.uniform(0.02, 0.07);
    const bool across = rng.chance(0.5);
    const double band = rng.uniform(0, 0.04), bandPhase = rng.uniform(0, 6.28), bandFreq = rng.uniform(1, 4);
    for (int y = 0; y < f.rows; ++y) {
        float* row = f.ptr<float>(y);
        const float* dr = density.ptr<float>(y);
        for (int x = 0; x < f.cols; ++x) {
            // Position along the page as 0..1, so bandFreq counts waves over the whole page
            // whatever its resolution.
            const double t = across ? double(x) / f.cols : double(y) / f.rows;
            row[x] *= float(1 + dr[x] + band * std::sin(bandPhase + 6.28 * bandFreq * t));
        }
    }
    f.convertTo(g, CV_8U);
    // Toner specks.
    const double ppm = dpi / 25.4;
    // The count follows the area: an A4 page at 300 dpi gets roughly 174 to 696 specks.
    const int specks = static_cast<int>(g.total() * rng.uniform(2e-5, 8e-5));
    for (int i = 0; i < specks; ++i) {
        const cv::Point c(static_cast<int>(rng.uniform(0, g.cols)), static_cast<int>(rng.uniform(0, g.rows)));
        cv::circle(g, c, std::max(0, static_cast<int>(rng.uniform(0, 0.12) * ppm)),
                   cv::Scalar(rng.uniform(black, black + 70)), -1, cv::LINE_AA);
    }
    // Sigma grows with the resolution, so the softness covers the same distance on paper. It also
    // blends the specks in, which is why they are drawn first.
    cv::GaussianBlur(g, g, cv::Size(0, 0), rng.uniform(0.4, 0.9) * dpi / 300);
    addNoise(g, rng.uniform(3, 8), rng);
    cv::cvtColor(g, img, cv::COLOR_GRAY2BGR);
}

// Presses a framed text onto the card in place. img must be 8-bit with three channels, as the
// pixel loop reads it that way, and card must be in its pixels.
void Stamp(cv::Mat& img, const Quad& card, const QString& family, bool red, Rng& rng)
{
    const double cardW = length(card[1] - card[0]), cardH = length(card[3] - card[0]);
    const double cardDeg = std::atan2(card[1].y - card[0].y, card[1].x - card[0].x) * 180 / M_PI;
    const int sw = std::max(40, static_cast<int>(rng.uniform(0.45, 0.75) * cardW));
    const int sh = std::max(14, static_cast<int>(sw * rng.uniform(0.3, 0.42)));
    QImage q(sw, sh, QImage::Format_Grayscale8);
    q.fill(0);
    {
        // The inner block ends the painter before the image's memory is read as a mask. White on
        // black makes the grey value the amount of ink, with smooth edges from antialiasing.
        QPainter p(&q);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const double pen = std::max(1.5, 0.06 * sh);
        p.setPen(QPen(Qt::white, pen));
        const QRectF frame(pen, pen, sw - 2 * pen, sh - 2 * pen);
        if (rng.chance(0.5))
            p.drawRoundedRect(frame, 0.15 * sh, 0.15 * sh);
        else
            p.drawEllipse(frame);
        QFont f(family);
        f.setBold(true);
        f.setPixelSize(std::max(8, static_cast<int>(0.5 * sh)));
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.06 * sw);
        p.setFont(f);
        p.drawText(frame, Qt::AlignCenter, QStringLiteral("复印无效"));
    }
    // Shares q's memory, so q has to live until the warp below is done.
    cv::Mat mask(q.height(), q.width(), CV_8U, const_cast<uchar*>(q.constBits()), q.bytesPerLine());
    // Where it lands: about the card's middle, at an angle of its own.
    cv::Point2f centre(0, 0);
    for (const auto& p : card)
        centre += p * 0.25f;
    // Unit vectors along the card's own edges, so the shift of up to a fifth of each side follows
    // the card's turn.
    const cv::Point2f along = (card[1] - card[0]) * float(1 / std::max(1e-6, cardW));
    const cv::Point2f down = (card[3] - card[0]) * float(1 / std::max(1e-6, cardH));
    centre += along * float(rng.uniform(-0.2, 0.2) * cardW) + down * float(rng.uniform(-0.2, 0.2) * cardH);
    const double deg = cardDeg + rng.uniform(-35, 35);
    // OpenCV counts a positive angle here as anticlockwise, while deg is clockwise on screen,
    // hence the minus. The rotation is about the stamp's middle, and the two additions then move
    // that middle to centre.
    cv::Mat M = cv::getRotationMatrix2D(cv::Point2f(sw / 2.f, sh / 2.f), -deg, 1.0);
    M.at<double>(0, 2) += centre.x - sw / 2.0;
    M.at<double>(1, 2) += centre.y - sh / 2.0;
    cv::Mat placed;
    cv::warpAffine(mask, placed, M, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    // Ink that did not take everywhere.
    cv::Mat patchy = LowNoise(img.size(), 30, rng);
    const double alpha = rng.uniform(0.55, 0.9);
    const cv::Vec3f ink = red ? cv::Vec3f(60, 45, 205) : cv::Vec3f(105, 105, 105);
    for (int y = 0; y < img.rows; ++y) {
        const uchar* mr = placed.ptr<uchar>(y);
        const float* pr = patchy.ptr<float>(y);
        cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < img.cols; ++x) {
            if (!mr[x])
                continue;
            // The patches take off up to 40 percent of the ink, as the last factor runs from 0.6
            // to 1.
            const float a = float(alpha * mr[x] / 255.0 * (0.8 + 0.2 * pr[x]));
            for (int k = 0; k < 3; ++k)
                row[x][k] = cv::saturate_cast<uchar>(row[x][k] * (1 - a * (1 - ink[k] / 255.f)));
        }
    }
}

// Makes a picture without a card: "noise" is photo-like, "text" a printed page, and any other kind
// a blank sheet that still gets its unevenness and grain.
cv::Mat Decoy(const std::string& kind, const QString& family, Rng& rng)
{
    if (kind == "noise") {
        // Photo-like: colour at several scales, a few shapes, grain.
        const int W = 1600, H = 1200;
        cv::Mat f(H, W, CV_32FC3, cv::Scalar(rng.uniform(60, 200), rng.uniform(60, 200), rng.uniform(60, 200)));
        for (int cells : {3, 12, 40}) {
            std::vector<cv::Mat> ch;
            // Finer scales are weaker: the factor 6 / cells gives 2, 0.5 and 0.15, so the broad
            // colours reach 30 to 120 levels and the finest 2.25 to 9.
            for (int k = 0; k < 3; ++k)
                ch.push_back(LowNoise(f.size(), cells, rng) * float(rng.uniform(15, 60) * 3.0 / cells * 2));
            cv::Mat n;
            cv::merge(ch, n);
            f += n;
        }
        cv::Mat img;
        f.convertTo(img, CV_8UC3);
        const int shapes = 8 + rng.below(18);
        for (int i = 0; i < shapes; ++i) {
            const cv::Scalar c(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255));
            const cv::Point p(static_cast<int>(rng.uniform(0, W)), static_cast<int>(rng.uniform(0, H)));
            const cv::Size ax(static_cast<int>(rng.uniform(20, 300)), static_cast<int>(rng.uniform(20, 300)));
            if (rng.chance(0.5))
                cv::ellipse(img, p, ax, rng.uniform(0, 180), 0, 360, c, -1, cv::LINE_AA);
            else
                cv::rectangle(img, cv::Rect(p, ax), c, -1, cv::LINE_AA);
        }
        cv::GaussianBlur(img, img, cv::Size(0, 0), rng.uniform(1, 4));
        addNoise(img, rng.uniform(3, 8), rng);
        return img;
    }
    const double dpi = rng.chance(0.5) ? 150 : 200, ppm = dpi / 25.4;
    const int W = cvRound(210 * ppm), H = cvRound(297 * ppm);
    const int paper = static_cast<int>(rng.uniform(236, 253));
    QImage page(W, H, QImage::Format_RGB32);
    page.fill(QColor(paper, paper, paper));
    if (kind == "text") {
        QPainter p(&page);
        p.setRenderHint(QPainter::TextAntialiasing);
        // One element per character, so a random index cannot land in the middle of a multi-byte
        // one.
        const std::u32string prose = [] {
            std::u32string out;
            QString s = QString::fromUtf8(kProse);
            for (char32_t c : s.toUcs4())
                out += c;
            return out;
        }();
        const double size = rng.uniform(3.5, 5.5) * ppm;
        QFont f(family);
        f.setPixelSize(static_cast<int>(size));
        double y = 25 * ppm;
        bool title = true;
        // y is the text's baseline, so the last line may start anywhere above the bottom 25 mm.
        while (y < H - 25 * ppm) {
            QFont lf = f;
            if (title) {
                lf.setBold(true);
                lf.setPixelSize(static_cast<int>(size * 1.5));
            }
            p.setFont(lf);
            p.setPen(QColor(20, 20, 20));
            const double left = (title ? 60 : 25) * ppm;
            const double width = (title ? 90 : (rng.chance(0.15) ? rng.uniform(30, 140) : 150)) * ppm;
            // Takes a character to be as wide as it is high, as Chinese ones are. A run of digits
            // uses one turn but adds 2 to 11 characters, so the width is only approximate.
            const int chars = std::max(1, static_cast<int>(width / lf.pixelSize()));
            std::u32string line;
            for (int i = 0; i < chars; ++i) {
                if (rng.chance(0.04)) {
                    const int digits = 2 + rng.below(10);
                    for (int k = 0; k < digits; ++k)
                        line += char32_t('0' + rng.below(10));
                } else {
                    line += prose[rng.below(static_cast<int>(prose.size()))];
                }
            }
            p.drawText(QPointF(left, y), QString::fromUcs4(line.data(), static_cast<int>(line.size())));
            y += lf.pixelSize() * (title ? 2.5 : rng.uniform(1.5, 1.9));
            title = false;
        }
    }
    cv::Mat img = fromQImage(page);
    cv::Mat n = LowNoise(img.size(), 4, rng) * rng.uniform(1, 5);
    cv::Mat f, n3;
    img.convertTo(f, CV_32FC3);
    cv::merge(std::vector<cv::Mat>{n, n, n}, n3);
    f += n3;
    f.convertTo(img, CV_8UC3);
    addNoise(img, rng.uniform(1, 3), rng);
    return img;
}
