#pragma once
// Where the fields are printed on a located card: the text lines are found in the ink and
// anchored on the long number line and the label column, so print shifted on the card, a card
// cut a little wide or narrow and a slight residual rotation still give each field its line.
// The template's positions serve only as priors.
#include <opencv2/core.hpp>

#include <vector>

namespace idcard {

/// One run of print on a line: its box and how much ink it holds.
struct TextRun {
    cv::Rect box;
    int ink = 0;
};

/// A horizontal line of print (runs side by side), on the straightened card.
struct TextLine {
    cv::Rect box;
    std::vector<TextRun> runs;
};

/// Maps the template's card fractions onto the straightened card.
struct PrintFrame {
    int w = 0, h = 0; ///< the card's size in pixels
    double sx = 1, ox = 0, sy = 1, oy = 0;
    double x(double f) const;
    double y(double f) const;
    /// Template fractions back from card pixels.
    double fx(double px) const;
    double fy(double py) const;
    cv::Rect box(const cv::Rect2d& fraction) const;
};

struct FrontLayout {
    /// The card turned by the residual rotation so its print lines run level; same size
    /// and channels as the located card.
    cv::Mat upright;
    double angle = 0;
    /// Whether the number line was found; without it every box is the template's prior.
    bool anchored = false;
    /// Whether the frame's scale was measured (a whole number line, or the name's distance
    /// from the number) rather than assumed.
    bool scaled = false;
    /// A line of another script above each Chinese line.
    bool bilingual = false;
    PrintFrame frame;
    cv::Rect name, sex, nation, birth, number;
    /// Up to three lines, top to bottom.
    std::vector<cv::Rect> address;
    std::vector<TextLine> lines;
};

struct BackLayout {
    cv::Mat upright;
    double angle = 0;
    /// The dates after 有效期限, and the whole line as a fallback.
    cv::Rect validity;
    bool found = false;
};

/// The card with a copy's stamp taken off the print: a red stamp lifted to its brightest
/// channel, a grey one (thick strokes, lighter than print) brought back to the paper's level,
/// so that print under either stays as dark against its surroundings as elsewhere. A card
/// without a stamp comes back unchanged.
cv::Mat LiftStamp(const cv::Mat& card);

/// Ink of all print (black values and coloured labels alike) against the card's background,
/// 255 for ink. coarse: the card was scanned with fewer pixels than its image has, and its
/// thin print is blurred to grey. withoutPortrait: the level is found without the portrait's
/// broad dark areas where the print is blurred to grey, as it always is for a coarse card.
cv::Mat PrintMask(const cv::Mat& card, bool coarse = false, bool withoutPortrait = false);

/// The residual rotation of the print in degrees (positive: lines fall to the right), within
/// about ±6°.
double PrintAngle(const cv::Mat& mask);

/// Turns an image about its centre so that print at the given angle runs level, keeping its
/// size; with nearest-neighbour interpolation (masks) the corners that come in stay empty.
cv::Mat Straighten(const cv::Mat& image, double angle, int interpolation);

/// Lines of print on a mask of ink, top to bottom; components larger than maxHeight (the
/// portrait, the emblem) are left out. textMask receives the ink that was kept.
std::vector<TextLine> FindLines(const cv::Mat& mask, int maxHeight, cv::Mat* textMask = nullptr);

/// greyPrint: print blurred to grey (a phone photo) may be on the card; the print's level is
/// then found without the portrait where most of the print lies above the first level.
FrontLayout LayoutFront(const cv::Mat& card, bool coarse = false, bool greyPrint = false);
BackLayout LayoutBack(const cv::Mat& card);

} // namespace idcard
