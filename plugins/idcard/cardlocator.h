#pragma once
// Finding cards in a scan: a tight crop or cards anywhere on a darker scan bed, at any
// rotation and with mild perspective, each brought upright to a fixed size.
#include <opencv2/core.hpp>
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

/// Cuts a region given in card fractions out of the scan at the scan's own resolution.
cv::Mat CutRegion(const cv::Mat& scan, const LocatedCard& card, const cv::Rect2d& fraction);

} // namespace idcard
