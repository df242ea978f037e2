#pragma once
// What a card is photographed or copied with: scan beds, A4 copy pages, phone photos, and
// pictures that hold no card at all.
#include "rng.h"

#include <QString>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

using Quad = std::vector<cv::Point2f>;

struct Turn {
    bool any = false;     // 0-360
    bool quarter = false; // 0, 90, 180 or 270, give or take two degrees
    Range range;          // otherwise drawn from here
};
double PickAngle(Rng& rng, const Turn& turn);

/// Draws the card image into the quadrilateral dst of the canvas (corners clockwise from the
/// card's top left), touching only the pixels it covers.
void Paste(const cv::Mat& card, cv::Mat& canvas, const Quad& dst);

/// A smooth random field in [-1, 1] with about `cells` bumps across.
cv::Mat LowNoise(cv::Size size, int cells, Rng& rng);

/// A light scanner bed under a closed lid: faint texture and the thin shadow of the card's edge.
void LightBed(cv::Mat& canvas, const std::vector<Quad>& cards, double dpi, Rng& rng);

/// An A4 page at dpi with both sides, each anywhere and turned as `turn` says; the page is
/// portrait or landscape.
cv::Mat ComposePage(Rng& rng, const Turn& turn, const cv::Mat& front, const cv::Mat& back, double dpi,
                    Quad& frontQuad, Quad& backQuad, double& frontAngle);

struct PhoneOptions {
    Turn turn;
    double tilt = 30; // degrees, the largest angle between the card and the camera's plane
    Range fill{0.35, 0.9};
};
/// A phone photo of the card (rendered at a good resolution) on a desk, fabric or in a hand.
cv::Mat ComposePhone(Rng& rng, const PhoneOptions& o, const cv::Mat& card, Quad& quad, double& angle);

/// Copier look on a colour image, kept three channels so a stamp may be red.
void Photocopy(cv::Mat& img, double dpi, Rng& rng);
/// A "复印无效" stamp over the card; red or grey ink.
void Stamp(cv::Mat& img, const Quad& card, const QString& family, bool red, Rng& rng);

/// A picture with no card: "blank" page, page of "text", "noise" photo.
cv::Mat Decoy(const std::string& kind, const QString& family, Rng& rng);
