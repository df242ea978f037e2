#pragma once
// Finding cards in a scan: a tight crop or cards anywhere on a darker scan bed, at any
// rotation and with mild perspective, each brought upright to a fixed size.
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace idcard {

constexpr int kCardW = 1000;
constexpr int kCardH = 631;

enum class Side { Front, Back };

struct LocatedCard {
    Side side = Side::Front;
    double score = 0;
    cv::Mat image;                  ///< kCardW x kCardH, upright, same channels as the scan
    std::vector<cv::Point2f> quad;  ///< corners in the scan: top-left, top-right, bottom-right, bottom-left
    /// The image with a copy's stamp taken off, where the locator needed it; else empty.
    cv::Mat lifted;
};

struct Location {
    bool hasFront = false, hasBack = false;
    LocatedCard front, back;
};

Location LocateCards(const cv::Mat& scan);

/// How the print of a located front leans or fans out against the card image: the map that
/// takes the image to one whose text rows run level and whose labels stand one above the
/// other. Empty where the print runs square already, or too little print shows to tell.
std::optional<cv::Matx33d> PrintLean(const cv::Mat& card);

/// Cuts a region given in card fractions out of the scan at the scan's own resolution.
cv::Mat CutRegion(const cv::Mat& scan, const LocatedCard& card, const cv::Rect2d& fraction);

} // namespace idcard
