#pragma once
// A second line recogniser beside Tesseract: a convolutional network with a CTC output over
// a list of some 6600 characters, run through OpenCV's dnn module. It reads small and blurred
// Chinese print far better than the line model of the traineddata. The network is stored
// once per input width (1x3x48xW; a line is padded to the next width there is a file for),
// and each width's file is loaded on its first use (or at the start, by preload).
#include "lineprior.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace idcard {

/// What one line reads as: its characters and the probability of each.
struct LineText {
    std::u32string text;
    std::vector<float> conf;
    /// The output step where each character is likeliest.
    std::vector<int> steps;
    /// The least certain character's probability; 0 for no text.
    float weakest() const;
};

/// What a line's context says of a character: a log-score for class cls (a key's index + 1)
/// right after the classes read before it.
using CharBonus = std::function<double(const std::vector<int>& before, int cls)>;

class LineReader {
public:
    /// Looks at a folder holding keys.txt and rec-<W>.onnx files, and prior.bin when there is
    /// one; no network is loaded yet. False with a reason when the folder does not hold a
    /// usable set; a missing or unusable prior only leaves prior() not ready.
    bool open(const std::string& folder, std::string* why = nullptr);
    bool ready() const { return !m_widths.empty() && !m_keys.empty(); }
    /// Loads the networks of the widths up to widest now rather than on their first use: a
    /// program that reads many cards pays for those files once at its start, not in the middle
    /// of the first cards it reads. How many of them loaded; one that does not stays unusable,
    /// as on first use.
    int preload(int widest);
    /// The characters of the classes after the blank, in order.
    const std::u32string& keys() const { return m_keys; }

    /// The network's probabilities for a line crop (any size, grey or BGR; the print filling
    /// most of its height): one row per output step, one column per class (0: blank, then the
    /// keys). Empty when the network cannot be loaded or run. The crop is drawn 48 pixels
    /// high and squeeze times as wide as that keeps its proportions: the network reads print
    /// narrower than it was trained on as well, and its time grows with the width. A line
    /// wider than the widest file allows is squeezed to it. lineSteps, when given, receives how
    /// many of the steps the line covers (the rest read the padding right of it).
    cv::Mat probabilities(const cv::Mat& line, double squeeze = 1.0, double* lineSteps = nullptr);
    /// The most probable class at each step, repeats merged and blanks dropped. With an
    /// alphabet, only its characters (and the blank) compete. splitSteps (blurred print): a
    /// step between blanks that is more likely some character than none, its likeliness split
    /// between look-alikes, holds the likeliest of them.
    LineText decode(const cv::Mat& probs, const std::u32string& alphabet = {}, bool splitSteps = false) const;
    /// The reading whose likeliest path through the steps, weighed with bonus, scores best: a
    /// search over the readings the steps leave open (with no bonus, decode's reading). Only
    /// characters near as likely as a step's likeliest class (blank included) compete there,
    /// and a character the network is sure of is never dropped, so a step it is sure of reads
    /// as decode reads it, whatever the bonus. splitSteps as for decode: such a step holds a
    /// character, which of the look-alikes the bonus may decide.
    LineText decodeWeighed(const cv::Mat& probs, const CharBonus& bonus, bool splitSteps = false) const;
    /// The character prior from the folder; not ready when the folder has none.
    const LinePrior& prior() const { return m_prior; }
    LineText read(const cv::Mat& line, double squeeze = 1.0, const std::u32string& alphabet = {});
    /// The natural log of the probability that the steps spell the text, summed over all
    /// alignments. A character the keys lack is -inf, or, with unknown > 0, any character at
    /// that many times the likeliest one's probability at each step.
    double logLikelihood(const cv::Mat& probs, const std::u32string& text, double unknown = 0) const;

private:
    /// The class each step reads as: its likeliest of allowed (all classes when empty), or with
    /// splitSteps the lone step split between look-alikes as decode describes.
    std::vector<int> stepClasses(const cv::Mat& probs, const std::vector<int>& allowed, bool splitSteps) const;
    cv::dnn::Net* net(int width);

    std::string m_folder;
    std::u32string m_keys; ///< class i+1 is m_keys[i]
    std::map<char32_t, int> m_class;
    std::vector<int> m_widths;
    std::map<int, cv::dnn::Net> m_nets;
    std::map<int, bool> m_broken;
    LinePrior m_prior;
};

} // namespace idcard
