#pragma once
// Reading the fields of a located card with Tesseract and, for the Chinese fields, a second
// line recogniser when its files are there; then correcting them with the card's own rules.
#include "cardlocator.h"
#include "cardrules.h"
#include "linereader.h"

#include <functional>
#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace idcard {

/// Fields of one card, UTF-8; a field not asked for stays empty.
struct CardFields {
    std::string name, sex, nation, birth, address, signDate, validTerm, number;
};

constexpr int kName = 1, kSexNation = 2, kBirth = 4, kAddress = 8, kSignDate = 16, kNumber = 32;

class FieldReader {
public:
    FieldReader();
    ~FieldReader();
    /// Starts both engines from the traineddata folder and loads the division table (optional).
    bool init(const std::string& tessdata, const std::string& regionTable);
    bool ready() const { return m_chi && m_eng; }
    /// Starts the second line recogniser from its folder (keys.txt, rec-<width>.onnx). Without
    /// it every field is read by Tesseract alone; false, with the reason, when it cannot start.
    bool initLines(const std::string& folder, std::string* why = nullptr);
    CardFields read(const Location& loc, int mask);
    const RegionTable& regions() const { return m_regions; }

private:
    struct Reading {
        std::string text;
        float conf = -1;
    };
    Reading recognise(tesseract::TessBaseAPI& api, const cv::Mat& binary, int psm,
                      const char* whitelist, const char* blacklist);
    /// The text symbol by symbol, with the confidence of each digit in it.
    std::string recogniseSymbols(tesseract::TessBaseAPI& api, const cv::Mat& binary, int psm,
                                 const char* whitelist, std::vector<float>& digitConf);
    /// How a crop is prepared for the recogniser.
    enum class Prep { Otsu, Grey, BlurOtsu, ThinOtsu };
    struct Variant {
        Prep prep;
        double scale;
    };
    /// The crop's ink prepared for the recogniser and cut to the ink; empty when no ink.
    static cv::Mat prepare(const cv::Mat& ink, const Variant& v);
    /// Reads a crop under a few preparations and keeps the most confident reading; when a
    /// test of plausibility is given, the most confident plausible one. Stops early at
    /// goodEnough (of a plausible reading, when there is a test), or at any reading as sure
    /// as sureEnough: past it, no other preparation is worth reading.
    Reading readBest(tesseract::TessBaseAPI& api, const cv::Mat& crop, int psm,
                     const char* whitelist, const char* blacklist, float goodEnough = 90,
                     const std::function<bool(const std::string&)>& plausible = {},
                     const std::vector<Variant>& variants = kDefaultVariants, float sureEnough = 101);
    static const std::vector<Variant> kDefaultVariants;
    /// The number when a reading passes its check; empty otherwise, with the readings kept.
    /// span: the crop cut to the print, for the second recogniser.
    std::string readNumber(const cv::Mat& crop, const cv::Mat& span, std::vector<std::string>& readings);
    /// A single-character repair of the readings that the printed birth date and sex, the
    /// division table and the address's county confirm; else the likeliest reading.
    std::string repairNumber(const std::vector<std::string>& readings, const Date& printedBirth,
                             int printedSex, int addressCounty);
    /// The date of a number read short of its length, when the printed date's text shows its
    /// year; invalid otherwise.
    Date birthOfReadings(const std::vector<std::string>& readings, const std::string& printed) const;
    /// The most confident reading; a first character that is no surname may be taken from
    /// another reading.
    std::string readName(const cv::Mat& crop);
    std::string readNation(const cv::Mat& crop);
    void readValidity(const cv::Mat& back, CardFields& out);
    /// The second recogniser's readings; empty when it is not there or finds nothing.
    /// blurred: print of a card scanned small.
    /// squeeze: as the line reader takes it; 0 for the name's own.
    std::string linesName(const cv::Mat& crop, bool blurred, double squeeze = 0);
    /// The likeliest of the 56 names by the second recogniser; witness, asked only when that
    /// one is doubtful, may name a near rival that wins.
    std::string linesNation(const cv::Mat& crop, bool blurred, const std::function<std::string()>& witness = {});
    std::string linesAddress(const cv::Mat& card, const std::vector<cv::Rect>& lines, bool blurred);
    /// lead: the last character read before the line (0 for none), for the prior.
    std::u32string readAddressLine(const cv::Mat& crop, bool blurred, char32_t lead = 0);
    /// An address line's steps decoded, with lost numbers and measure words put back.
    LineText decodeAddress(const cv::Mat& probs, bool blurred, char32_t lead = 0) const;
    /// What the character prior says of a character after another in an address line: how
    /// much likelier the pair is inside words than the two apart. lead stands before the
    /// line's first character: an address runs on from one line to the next. Empty without a
    /// prior.
    CharBonus addressContext(char32_t lead) const;
    /// In a name: how much more common the character is in given names than in writing.
    CharBonus nameContext() const;
    /// A group, house, building, unit or room word right after a character has lost its
    /// number (a thin 1 fades into faint or small print); the likeliest digit on the steps
    /// between comes back when it is likely enough.
    void numberUnits(LineText& t, const cv::Mat& probs) const;
    /// A short line's characters, read as the continuation of the line before it.
    std::u32string readAfter(const cv::Mat& card, const cv::Rect& before, const cv::Rect& box, bool blurred);

    std::unique_ptr<tesseract::TessBaseAPI> m_chi, m_eng;
    LineReader m_lines;
    RegionTable m_regions;
    std::string m_nationChars;
    /// Characters of the 56 names that the line model cannot produce.
    std::u32string m_unknownNationChars;
};

/// The card's ink as one grey channel: in colour, black print is kept apart from the blue
/// labels and the tinted background before binarising.
cv::Mat InkChannel(const cv::Mat& crop);

/// An address line read ending on a number gets back the measure word (号, 室, 组, 栋, 幢)
/// that the steps after it still hold, when it is likely enough there; probs are the line's
/// steps (blank first, then each key).
void RestoreLastUnit(LineText& t, const cv::Mat& probs, const std::u32string& keys);
/// The address without the words of a "copy void" stamp read into it (three or more of
/// them in a row).
std::string WithoutStamp(std::string_view address);
/// Han characters are printed at one pitch: two read neighbours about two pitches apart lost
/// the one between them, which comes back as the likeliest Han character on the steps midway
/// when it is likely enough there.
void RestoreLostHan(LineText& t, const cv::Mat& probs, const std::u32string& keys);
/// A dense surname on small print may be lost altogether (戴 or 覃 read as nothing, the name
/// beginning with its given name): where the print holds a character more than was read
/// (printed: its width in characters) and the reading begins with no surname, the surname
/// whose spelling before it the steps find likeliest, weighed by how common it is, comes back
/// when the steps find the name spelt with it not much less likely than without.
void RestoreLostSurname(LineText& t, const cv::Mat& probs, const LineReader& reader, double printed);
/// The first address line's reading with a beginning misread in several characters (安缘省源州市
/// for 安徽省滁州市) replaced by the known place its steps find likeliest among those spelt
/// nearly as it reads: when they find that place not much less likely than the reading, and
/// every other place far less likely. The reading as it is when it begins with a place.
std::u32string PlacedBeginning(const std::u32string& read, const cv::Mat& probs, const LineReader& reader,
                               const RegionTable& regions);

} // namespace idcard
