#pragma once
// Where each side of the card carries its print, and how well a straightened view of a scan
// fits that layout. Used to accept or refuse a card, to tell its side and which way up it
// lies, and to place a card whose border cannot be seen from its print alone.
#include "cardlocator.h"

#include <opencv2/core.hpp>
#include <optional>

namespace idcard {

/// A straightened view of a region of the scan in which a card is expected.
struct LayoutView {
    cv::Mat ink;   ///< CV_8U, 255 where fine dark print is
    cv::Mat dark;  ///< CV_8U, 255 where the view is much darker than the card's ground
    cv::Mat black; ///< CV_8U, 255 where fine print is dark in every channel: a red or a pale
                   ///< grey stamp over a card is not
    cv::Mat paper; ///< CV_8U, 255 where black print lies on ground as light as the card's
};

struct LayoutFit {
    Side side = Side::Front;
    bool turned = false; ///< the card lies upside down in the view
    double score = -1;   ///< about 1 for a clean card, 0 or less for anything else
    cv::Rect2d card;     ///< the card in the view's pixels
    /// The same outline scored with each printed zone free to sit a little above or below
    /// its row, as other printers set rows closer or further apart. Never used to choose
    /// among outlines (part of a card would then outscore the whole), only to accept one.
    double loose = -1;
};

/// The print maps of a straightened view: the grey view, its darkest channel (the grey view
/// again for a grey scan) and its fine-print map, all of the same size. The ground is taken
/// from inside `card`.
LayoutView MakeLayoutView(const cv::Mat& grey, const cv::Mat& value, const cv::Mat& ink,
                          const cv::Rect2d& card);

/// The best fit of either side, either way up, to a card placed at `guess`, moved by up to
/// `slack` of the card's size and scaled by up to as much; of the side given only, if one is.
LayoutFit FitLayout(const LayoutView& view, const cv::Rect2d& guess, double slack,
                    std::optional<Side> side = std::nullopt);

} // namespace idcard
