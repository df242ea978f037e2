// Finding cards: generated scans of every kind the front desk gets, each card found on its
// side and the right way up where the generator put it, and pictures without a card refused.
#include "cardlocator.h"
#include "layout.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    const char* cardgenArgs;
    bool back; // the other side is on the picture too
};

const Case kCards[] = {
    {"tight", "--seed 31 --dpi 150 --vary", false},
    {"dark-bed", "--seed 32 --dpi 150 --loose --rotate any --perspective 0:0.01 --vary", false},
    {"light-bed", "--seed 33 --dpi 150 --loose --light-bed --rotate any --vary", false},
    {"turned-90", "--seed 34 --dpi 150 --loose --light-bed --rotate 90 --vary", false},
    {"turned-270", "--seed 35 --dpi 150 --loose --rotate 270 --grey --vary", false},
    {"copy-page", "--seed 36 --dpi 120 --photocopy --page --vary", true},
    {"page", "--seed 37 --dpi 120 --page --vary", true},
    {"phone", "--seed 38 --phone --vary", false},
    {"low-resolution", "--seed 39 --card-px 250 --loose --rotate any --vary", false},
    {"bilingual", "--seed 40 --dpi 150 --bilingual any --loose --rotate any", false},
    // A thumb over the card's edge: card and thumb, both brighter than the desk, make one
    // outline that runs off the picture.
    {"thumb-a", "--seed 3344 --phone --rotate any --vary --exclude-font ukai", false},
    {"thumb-b", "--seed 3345 --phone --rotate any --vary --exclude-font ukai", false},
};

// Phone photos of cards tilted far from the camera: the card is a trapezoid in the picture.
const Case kTilted[] = {
    {"tilt-a", "--seed 61 --phone --tilt 30 --vary", false},
    {"tilt-b", "--seed 62 --phone --tilt 30 --vary", false},
    {"tilt-c", "--seed 63 --phone --tilt 30 --vary", false},
    {"tilt-d", "--seed 64 --phone --tilt 30 --vary", false},
};

// Photocopies of both sides on a page: the card's border barely shows on the copy's paper.
const Case kCopies[] = {
    {"copy-a", "--seed 82 --dpi 200 --photocopy --page --vary", true},
    {"copy-b", "--seed 85 --dpi 200 --photocopy --page --vary", true},
    {"copy-c", "--seed 87 --dpi 200 --photocopy --page --vary", true},
    {"copy-d", "--seed 88 --dpi 200 --photocopy --page --vary", true},
};

// Copies of both sides lying close on a page, whose print together looks like one larger card.
const Case kCopyPairs[] = {
    {"pair-a", "--seed 81 --dpi 200 --photocopy --page --vary", true},
    {"pair-b", "--seed 89 --dpi 200 --photocopy --page --vary", true},
};

const Case kDecoys[] = {
    {"blank", "--seed 41 --decoy blank", false},
    {"text", "--seed 42 --decoy text", false},
    {"noise", "--seed 43 --decoy noise", false},
};

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The four corners listed under "key" in cardgen's truth, in the card's upright order.
std::vector<cv::Point2f> corners(const std::string& json, const std::string& key)
{
    std::vector<cv::Point2f> out;
    size_t p = json.find("\"" + key + "\": [[");
    if (p == std::string::npos)
        return out;
    const char* s = json.c_str() + p + key.size() + 4;
    std::vector<double> nums;
    while (out.size() < 4 && *s) {
        if ((*s >= '0' && *s <= '9') || *s == '-') {
            char* end = nullptr;
            nums.push_back(std::strtod(s, &end));
            s = end;
            if (nums.size() == 2) {
                out.emplace_back(float(nums[0]), float(nums[1]));
                nums.clear();
            }
        } else {
            ++s;
        }
    }
    return out;
}

// The farthest any corner lies from where it belongs, as a share of the card's width.
double cornerError(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2f>& truth)
{
    const double width = std::hypot(truth[1].x - truth[0].x, truth[1].y - truth[0].y);
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = std::max(worst, double(std::hypot(found[i].x - truth[i].x, found[i].y - truth[i].y)));
    return worst / width;
}


// Whether the side was found where the generator put it: upright as that side, each corner
// within `limit` of the card's width.
::testing::AssertionResult placed(const idcard::Location& loc, const std::string& truth, idcard::Side side, double limit)
{
    const bool front = side == idcard::Side::Front;
    if (!(front ? loc.hasFront : loc.hasBack))
        return ::testing::AssertionFailure() << (front ? "no front" : "no back") << " found";
    const idcard::LocatedCard& card = front ? loc.front : loc.back;
    if (card.side != side)
        return ::testing::AssertionFailure() << "the other side found in its place";
    const auto real = corners(truth, front ? "front" : "back");
    if (real.size() != 4 || card.quad.size() != 4)
        return ::testing::AssertionFailure() << "no four corners to compare";
    const double error = cornerError(card.quad, real);
    if (error >= limit)
        return ::testing::AssertionFailure() << "a corner " << error << " of the card's width off, over " << limit;
    return ::testing::AssertionSuccess();
}

} // namespace

class Locator : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new fs::path(fs::temp_directory_path() / ("locator-" + std::to_string(getpid())));
        fs::remove_all(*dir);
        fs::create_directories(*dir);
        std::vector<Case> all(std::begin(kCards), std::end(kCards));
        all.insert(all.end(), std::begin(kTilted), std::end(kTilted));
        all.insert(all.end(), std::begin(kCopies), std::end(kCopies));
        all.insert(all.end(), std::begin(kCopyPairs), std::end(kCopyPairs));
        all.insert(all.end(), std::begin(kDecoys), std::end(kDecoys));
        for (const Case& c : all) {
            const std::string cmd = std::string("\"") + CARDGEN + "\" " + c.cardgenArgs +
                                    " --prefix " + c.name + " --out \"" + dir->string() +
                                    "\" 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*dir);
        delete dir;
    }
    static cv::Mat scan(const Case& c, std::string* truth = nullptr)
    {
        const fs::path base = *dir / (std::string(c.name) + "0001");
        if (truth)
            *truth = readText(base.string() + ".json");
        return cv::imread(base.string() + ".jpg", cv::IMREAD_UNCHANGED);
    }
    // The first plain card's front as located; empty when it was not found.
    static cv::Mat firstFront()
    {
        const cv::Mat image = scan(kCards[0]);
        if (image.empty())
            return {};
        const idcard::Location loc = idcard::LocateCards(image);
        return loc.hasFront ? loc.front.image : cv::Mat();
    }
    // Picture `picture` of a cardgen run with these options, made in its own folder under
    // the suite's on first use, and its ground truth.
    static cv::Mat generated(const std::string& folder, const std::string& args, int picture, std::string* truth = nullptr)
    {
        const fs::path out = *dir / folder;
        char file[16];
        snprintf(file, sizeof file, "c%04d", picture);
        const fs::path base = out / file;
        if (!fs::exists(base.string() + ".jpg")) {
            fs::create_directories(out);
            const std::string cmd = std::string("\"") + CARDGEN + "\" " + args +
                                    " --exclude-font ukai --prefix c --out \"" + out.string() + "\" 2>/dev/null";
            if (std::system(cmd.c_str()) != 0)
                return {};
        }
        if (truth)
            *truth = readText(base.string() + ".json");
        return cv::imread(base.string() + ".jpg", cv::IMREAD_UNCHANGED);
    }
    static fs::path* dir;
};
fs::path* Locator::dir = nullptr;

TEST_F(Locator, FindsEachSideUprightWhereItLies)
{
    for (const Case& c : kCards) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = scan(c, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        // Turned the wrong way, a corner would be a whole card's width off.
        ASSERT_TRUE(placed(loc, truth, idcard::Side::Front, 0.08));
        EXPECT_EQ(loc.front.image.cols, idcard::kCardW);
        EXPECT_EQ(loc.front.image.rows, idcard::kCardH);
        EXPECT_EQ(loc.front.image.channels(), image.channels());
        if (c.back) {
            EXPECT_TRUE(placed(loc, truth, idcard::Side::Back, 0.08));
        } else {
            EXPECT_FALSE(loc.hasBack);
        }
    }
}

TEST_F(Locator, FollowsEachBorderOfATiltedCard)
{
    // Each corner within about a millimetre of the card's own corner, not where a rectangle
    // fitted to the card would put it.
    for (const Case& c : kTilted) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = scan(c, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        EXPECT_TRUE(placed(loc, truth, idcard::Side::Front, 0.015));
    }
}

TEST_F(Locator, PlacesACopyWhoseBorderBarelyShowsByItsPrint)
{
    // Within 3 % of the card's width: the print's own registration against the card's edge.
    for (const Case& c : kCopies) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = scan(c, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        EXPECT_TRUE(placed(loc, truth, idcard::Side::Front, 0.03));
    }
}

TEST_F(Locator, TakesTwoSidesSideBySideForNoOneCard)
{
    for (const Case& c : kCopyPairs) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = scan(c, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        EXPECT_TRUE(placed(loc, truth, idcard::Side::Front, 0.08));
        EXPECT_TRUE(placed(loc, truth, idcard::Side::Back, 0.1));
    }
}

TEST_F(Locator, FindsTheFrontAtTheSizeOfTheBackBesideIt)
{
    // The seventh of these copies: its front's print, washed out and turned, once fitted a
    // window two thirds of the card's size the wrong way up.
    std::string truth;
    const cv::Mat image =
        generated("resized", "--seed 6161 --count 7 --dpi 150:300 --vary --page --photocopy --rotate quarter", 7, &truth);
    ASSERT_FALSE(image.empty());
    const idcard::Location loc = idcard::LocateCards(image);
    EXPECT_TRUE(placed(loc, truth, idcard::Side::Front, 0.05));
    EXPECT_TRUE(loc.hasBack);
}

TEST_F(Locator, TellsAStampedBackFromTheFrontOnACopy)
{
    // The tenth of these copies: the stamp over its back's titles once let the back, turned a
    // quarter, pass for the front, and the front beside it was left unread.
    std::string truth;
    const cv::Mat image = generated(
        "stamped-back", "--seed 5219 --count 10 --dpi 150:300 --vary --page --photocopy --rotate quarter", 10, &truth);
    ASSERT_FALSE(image.empty());
    const idcard::Location loc = idcard::LocateCards(image);
    ASSERT_TRUE(loc.hasFront);
    ASSERT_TRUE(loc.hasBack);
    const auto front = corners(truth, "front"), back = corners(truth, "back");
    ASSERT_EQ(front.size(), 4u);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_LT(cornerError(loc.front.quad, front), 0.05);
    // The back's centre lies on the back, and its top-left corner where the generator put it.
    const double width = std::hypot(back[1].x - back[0].x, back[1].y - back[0].y);
    const cv::Point2f found = (loc.back.quad[0] + loc.back.quad[2]) * 0.5f;
    const cv::Point2f real = (back[0] + back[2]) * 0.5f;
    EXPECT_LT(std::hypot(found.x - real.x, found.y - real.y) / width, 0.1);
    EXPECT_LT(std::hypot(loc.back.quad[0].x - back[0].x, loc.back.quad[0].y - back[0].y) / width, 0.1);
}

TEST_F(Locator, FindsTheNumberUnderAStampsRim)
{
    // The eleventh of these copies: the remnants of its stamp's rim stand on the number's
    // rows, and the number line once went unfound, leaving every field in the template's box.
    const cv::Mat image =
        generated("rim", "--seed 9191 --count 11 --dpi 150:300 --vary --page --photocopy --rotate quarter", 11);
    ASSERT_FALSE(image.empty());
    const idcard::Location loc = idcard::LocateCards(image);
    ASSERT_TRUE(loc.hasFront);
    const cv::Mat front = loc.front.lifted.empty() ? idcard::LiftStamp(loc.front.image) : loc.front.lifted;
    const idcard::FrontLayout layout = idcard::LayoutFront(front);
    ASSERT_TRUE(layout.anchored);
    // The number's box holds the digits' rows and reaches across most of the line.
    EXPECT_GT(layout.number.y, int(0.72 * front.rows));
    EXPECT_LT(layout.number.height, int(0.14 * front.rows));
    EXPECT_GT(layout.number.width, int(0.5 * front.cols));
}

TEST_F(Locator, TakesNeitherAStampNorPartOfTheCardForTheCard)
{
    const struct {
        const char* name;
        const char* args;
        int picture;
    } cases[] = {
        // A copy whose stamp, with its frame, lies turned across the front: the stamp's block
        // of print once placed a card turned by as much as the stamp, and nothing was read.
        {"across", "--seed 41099 --count 8 --dpi 150:300 --vary --page --photocopy --rotate quarter", 8},
        // A copy where a block of print half the card's size, under the stamp, fitted well.
        {"halfcopy", "--seed 41099 --count 3 --dpi 150:300 --vary --page --photocopy --rotate quarter", 3},
        // A phone photo, a thumb over the card's edge: the labels and values alone were taken
        // for the whole card.
        {"halfphone", "--seed 63202 --count 14 --vary --phone --rotate any", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = generated(c.name, c.args, c.picture, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        ASSERT_TRUE(loc.hasFront);
        const auto front = corners(truth, "front");
        ASSERT_EQ(front.size(), 4u);
        ASSERT_EQ(loc.front.quad.size(), 4u);
        // Turned as the card is, within a degree or two, and placed within the print's own
        // registration and a little more.
        auto direction = [](const std::vector<cv::Point2f>& q) { return std::atan2(q[1].y - q[0].y, q[1].x - q[0].x); };
        const double turn = std::remainder(direction(loc.front.quad) - direction(front), 2 * CV_PI);
        EXPECT_LT(std::abs(turn), 2 * CV_PI / 180);
        EXPECT_LT(cornerError(loc.front.quad, front), 0.05);
    }
}

// Copies of both sides on a page, each of whose front was once cut wrong: a block of its
// print, or the stamp's frame, fitted the layout well while the rest of the card's print lay
// just beyond the outline.
TEST_F(Locator, TakesTheCardWithAllOfItsPrint)
{
    const struct {
        const char* name;
        int seed, count, picture;
        bool back; // the back, under a stamp reaching its lower lines, must be found too
        const char* args = "--dpi 150:300 --vary --page --photocopy --rotate quarter";
    } cases[] = {
        // The stamp's frame, turned across the card, taken upside down for the whole card.
        {"stamp-turned", 73068, 9, 1, false},
        // An outline a tenth of the card's width off: the labels and the number's last digits
        // beyond it.
        {"shifted", 73068, 9, 9, false},
        // A back under a stamp that reaches its lower lines.
        {"stamped-back", 73668, 39, 32, true},
        // A front taken from a stamp's frame two thirds of the card's size, turned as the stamp.
        {"stamp-frame", 73668, 39, 39, false},
        // Both sides close together, once taken for one card that claimed each side's print.
        {"pair-as-one", 81168, 22, 9, true},
        // A back whose stamp lies across its middle: it fits only once the stamp is lifted.
        {"back-under-stamp", 81168, 22, 17, true},
        // A back first found from part of its print, well smaller than the front.
        {"back-too-small", 81168, 22, 22, true},
        // A faint copy with both sides one above the other, once taken on end for one card:
        // the lines of both sides ran across the outline, and it claimed each side's print.
        {"pair-on-end", 90811, 1, 1, true, "--dpi 200 --page --photocopy --font noto-serif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = generated("whole-" + std::to_string(c.seed),
                                        "--seed " + std::to_string(c.seed) + " --count " + std::to_string(c.count) +
                                            " " + c.args,
                                        c.picture, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        EXPECT_TRUE(placed(loc, truth, idcard::Side::Front, 0.05));
        if (c.back) {
            EXPECT_TRUE(placed(loc, truth, idcard::Side::Back, 0.08));
        }
    }
}

TEST_F(Locator, WidensNoCardWhoseNumberIsWhole)
{
    // A tight card on a dark bed, its rim drawn as dashes along the right and bottom edges
    // (level with the number, and under it): no digit is cut, so the outline stays on the
    // card's edge and the bed beyond it is not taken in.
    const cv::Mat card = scan(kCards[0]);
    ASSERT_FALSE(card.empty());
    cv::Mat rimmed = card.clone();
    const int W = card.cols, H = card.rows;
    const int dash = std::max(6, H / 40);
    for (int y = int(0.55 * H); y + dash < H - 2; y += 2 * dash)
        cv::rectangle(rimmed, cv::Rect(W - 3, y, 3, dash), cv::Scalar::all(60), cv::FILLED);
    for (int x = int(0.3 * W); x + dash < W - 2; x += 2 * dash)
        cv::rectangle(rimmed, cv::Rect(x, H - 3, dash / 2, 3), cv::Scalar::all(60), cv::FILLED);
    const int pad = W / 6;
    cv::Mat bed;
    cv::copyMakeBorder(rimmed, bed, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar::all(35));
    const idcard::Location loc = idcard::LocateCards(bed);
    ASSERT_TRUE(loc.hasFront);
    const std::vector<cv::Point2f> truth = {{float(pad), float(pad)},
                                            {float(pad + W), float(pad)},
                                            {float(pad + W), float(pad + H)},
                                            {float(pad), float(pad + H)}};
    EXPECT_LT(cornerError(loc.front.quad, truth), 0.015);
}

TEST_F(Locator, WidensACardWhoseNumberRunsUnderAThumbInShadow)
{
    // A phone photo: a thumb hides the card's far corner, and a shadow darkens that end of
    // the card. The outline stops a fifth of the card short, inside the number line; the
    // card is widened until the number stands whole.
    std::string truth;
    const cv::Mat image = generated("thumbshadow", "--seed 82202 --count 34 --vary --phone --rotate any", 34, &truth);
    ASSERT_FALSE(image.empty());
    const idcard::Location loc = idcard::LocateCards(image);
    ASSERT_TRUE(placed(loc, truth, idcard::Side::Front, 0.08));
    const auto front = corners(truth, "front");
    auto length = [](const std::vector<cv::Point2f>& q) { return std::hypot(q[1].x - q[0].x, q[1].y - q[0].y); };
    EXPECT_GT(length(loc.front.quad), 0.93 * length(front));
}

TEST_F(Locator, SetsAnOutlineSquareToPrintThatLeansInIt)
{
    // Phone photos: a thumb over one corner, its edge taken for the card's, pulled that corner
    // of the outline along the card's short edge, or across it and the bed beside, and the
    // print leaned inside the outline. The label column says where the short edge runs.
    struct Case {
        const char* args;
        int picture;
    };
    const Case cases[] = {
        {"--seed 89103 --count 10 --vary --phone --rotate any", 10},
        {"--seed 89116 --count 12 --vary --phone --rotate any", 12},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string truth;
        const cv::Mat image = generated("leaning" + std::to_string(++serial), c.args, c.picture, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        // The outline, placed by the print once square to it, lies on the card.
        ASSERT_TRUE(placed(loc, truth, idcard::Side::Front, 0.05));
        // The short edge under the thumb runs within a few degrees of the card's own.
        const auto front = corners(truth, "front");
        auto direction = [](cv::Point2f a, cv::Point2f b) { return std::atan2(b.y - a.y, b.x - a.x); };
        const double off = std::remainder(direction(loc.front.quad[0], loc.front.quad[3]) - direction(front[0], front[3]), 2 * CV_PI);
        EXPECT_LT(std::abs(off), 5 * CV_PI / 180);
    }
}

TEST(PrintLean, TellsHowAFrontsPrintLeansAndLeavesSquarePrintAlone)
{
    // A front straightened from its exact corners, then straightened again from an outline
    // with one corner pulled along one of the card's edges (a thumb's edge taken for the
    // card's): the lean found takes the print's rows level and its columns upright again.
    const std::string cmd = std::string("\"") + CARDGEN + "\" --seed 89020 --dpi 300 --exclude-font ukai --prefix sq --out \"" +
                            (fs::temp_directory_path() / ("lean-" + std::to_string(getpid()))).string() + "\" 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const fs::path base = fs::temp_directory_path() / ("lean-" + std::to_string(getpid())) / "sq0001";
    const cv::Mat scan = cv::imread(base.string() + ".jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(scan.empty());
    const auto quad = corners(readText(base.string() + ".json"), "front");
    ASSERT_EQ(quad.size(), 4u);
    const std::vector<cv::Point2f> rect = {{0, 0}, {float(idcard::kCardW), 0}, {float(idcard::kCardW), float(idcard::kCardH)}, {0, float(idcard::kCardH)}};
    cv::Mat square;
    cv::warpPerspective(scan, square, cv::getPerspectiveTransform(quad, rect), cv::Size(idcard::kCardW, idcard::kCardH),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    EXPECT_FALSE(idcard::PrintLean(square).has_value());
    struct Case {
        const char* what;
        std::vector<cv::Point2f> moved; // where the card's corners go in the leaning view
    };
    const float W = float(idcard::kCardW), H = float(idcard::kCardH);
    const Case cases[] = {
        {"top left corner pulled along the short edge", {{0.09f * W, 0}, {W, 0}, {W, H}, {0, H}}},
        {"bottom left corner pulled along the short edge", {{0, 0}, {W, 0}, {W, H}, {0.1f * W, H}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat lean = cv::getPerspectiveTransform(rect, c.moved);
        cv::Mat leaning;
        cv::warpPerspective(square, leaning, lean, square.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        const auto level = idcard::PrintLean(leaning);
        ASSERT_TRUE(level.has_value());
        // Where the print's corners (labels' top left, number's bottom right, and the two
        // others) come back to against where they stood on the square card, the map found
        // being unknown only in where it places and how it scales the print.
        const std::vector<cv::Point2f> marks = {{0.08f * W, 0.2f * H}, {0.9f * W, 0.2f * H}, {0.9f * W, 0.88f * H}, {0.08f * W, 0.88f * H}};
        std::vector<cv::Point2f> seen, back;
        cv::perspectiveTransform(marks, seen, lean);
        cv::perspectiveTransform(seen, back, cv::Mat(*level));
        // Square again where the labels are: the rows run level and the labels' column
        // stands upright.
        // (The print's rows and columns are measured to about a hundredth of a slope.)
        EXPECT_NEAR(back[0].y, back[1].y, 0.02 * W);
        EXPECT_NEAR(back[3].y, back[2].y, 0.02 * W);
        EXPECT_NEAR(back[0].x, back[3].x, 0.02 * W);
        EXPECT_NEAR(back[1].x, back[2].x, 0.02 * W);
    }
    fs::remove_all(base.parent_path());
}

TEST_F(Locator, FoundCardIsTheCardUpright)
{
    // The straightened front holds the long number line near the bottom, right of centre:
    // much more dark print there than in the same band at the top.
    const cv::Mat image = scan(kCards[1]);
    ASSERT_FALSE(image.empty());
    const idcard::Location loc = idcard::LocateCards(image);
    ASSERT_TRUE(loc.hasFront);
    cv::Mat grey;
    cv::cvtColor(loc.front.image, grey, cv::COLOR_BGR2GRAY);
    const int w = grey.cols, h = grey.rows;
    const cv::Rect number(int(0.37 * w), int(0.80 * h), int(0.53 * w), int(0.09 * h));
    const cv::Rect mirrored(w - number.x - number.width, h - number.y - number.height,
                            number.width, number.height);
    const double inNumber = cv::countNonZero(grey(number) < 100);
    const double inMirror = cv::countNonZero(grey(mirrored) < 100);
    EXPECT_GT(inNumber, 0.08 * number.area());
    EXPECT_GT(inNumber, 4 * inMirror);
}

TEST_F(Locator, RefusesPicturesWithoutAWholeCard)
{
    for (const Case& c : kDecoys) {
        SCOPED_TRACE(c.name);
        const cv::Mat image = scan(c);
        ASSERT_FALSE(image.empty());
        EXPECT_FALSE(idcard::LocateCards(image).hasFront);
    }
    // A card cut off at the picture's edge: a fifth of it, with its labels, is missing.
    const cv::Mat card = scan(kCards[0]);
    ASSERT_FALSE(card.empty());
    ASSERT_TRUE(idcard::LocateCards(card).hasFront);
    const cv::Mat cut = card(cv::Rect(card.cols / 5, 0, card.cols - card.cols / 5, card.rows)).clone();
    EXPECT_FALSE(idcard::LocateCards(cut).hasFront);
    // Nothing at all, or too small to hold a card.
    EXPECT_FALSE(idcard::LocateCards(cv::Mat()).hasFront);
    EXPECT_FALSE(idcard::LocateCards(cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(200))).hasFront);
    // A plain grey page.
    EXPECT_FALSE(idcard::LocateCards(cv::Mat(1400, 1000, CV_8UC1, cv::Scalar(228))).hasFront);
}

// A copy's stamp over print: the stamp goes, the print under it and beside it stays.
TEST(LiftStamp, TakesTheStampOffAndKeepsThePrint)
{
    const cv::Size size(1000, 631);
    const double paper = 215, print = 55;
    // Thin strokes of print in rows, some of them crossing where the stamp lands.
    auto card = [&] {
        cv::Mat m(size, CV_8UC3, cv::Scalar::all(paper));
        for (int row = 0; row < 5; ++row)
            for (int x = 180; x < 640; x += 30) {
                const int y = 120 + row * 80;
                cv::line(m, {x, y}, {x + 20, y}, cv::Scalar::all(print), 3);
                cv::line(m, {x + 10, y - 12}, {x + 10, y + 12}, cv::Scalar::all(print), 3);
            }
        return m;
    };
    const struct {
        const char* name;
        cv::Vec3f ink; // of the stamp, multiplied into what lies under it
    } stamps[] = {{"grey", {105, 105, 105}}, {"red", {60, 45, 205}}};
    for (const auto& s : stamps) {
        SCOPED_TRACE(s.name);
        const cv::Mat clean = card();
        cv::Mat ring(size, CV_8U, cv::Scalar(0));
        cv::ellipse(ring, {420, 300}, {300, 110}, -15, 0, 360, cv::Scalar(255), 14);
        cv::putText(ring, "COPY", {250, 340}, cv::FONT_HERSHEY_SIMPLEX, 3.2, cv::Scalar(255), 14);
        cv::Mat stamped = clean.clone();
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                if (ring.at<uchar>(y, x))
                    for (int k = 0; k < 3; ++k)
                        stamped.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(
                            stamped.at<cv::Vec3b>(y, x)[k] * (1 - 0.75 * (1 - s.ink[k] / 255)));
        const cv::Mat lifted = idcard::LiftStamp(stamped);
        ASSERT_EQ(lifted.size(), size);
        ASSERT_EQ(lifted.type(), stamped.type());
        cv::Mat grey, cleanGrey;
        cv::cvtColor(lifted, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(clean, cleanGrey, cv::COLOR_BGR2GRAY);
        // Paper under the stamp is paper again; print under it is still print.
        cv::Mat stampOnly, printUnder;
        cv::erode(ring, stampOnly, cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
        stampOnly &= cleanGrey > paper - 5;
        printUnder = ring & (cleanGrey < print + 5);
        ASSERT_GT(cv::countNonZero(stampOnly), 5000);
        ASSERT_GT(cv::countNonZero(printUnder), 200);
        EXPECT_GT(cv::mean(grey, stampOnly)[0], paper - 25);
        EXPECT_LT(cv::mean(grey, printUnder)[0], 0.6 * paper);
        // Print away from the stamp is untouched.
        cv::Mat away = (cleanGrey < print + 5) & ~ring;
        cv::dilate(ring, ring, cv::getStructuringElement(cv::MORPH_ELLIPSE, {25, 25}));
        away &= ~ring;
        EXPECT_NEAR(cv::mean(grey, away)[0], cv::mean(cleanGrey, away)[0], 2);
    }
    // A grey frame broken into arcs, as lines of print crossing it break it, still goes.
    {
        SCOPED_TRACE("broken frame");
        const cv::Mat clean = card();
        cv::Mat ring(size, CV_8U, cv::Scalar(0));
        for (int a = 0; a < 360; a += 30)
            cv::ellipse(ring, {420, 300}, {300, 110}, -15, a, a + 22, cv::Scalar(255), 12);
        cv::Mat stamped = clean.clone();
        stamped.setTo(cv::Scalar::all(paper * 0.62), ring);
        cv::Mat grey;
        cv::cvtColor(idcard::LiftStamp(stamped), grey, cv::COLOR_BGR2GRAY);
        cv::Mat stampOnly;
        cv::erode(ring, stampOnly, cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
        ASSERT_GT(cv::countNonZero(stampOnly), 3000);
        EXPECT_GT(cv::mean(grey, stampOnly)[0], paper - 25);
    }
    // A card without a stamp, and a card in its own colours, come back as they were.
    const cv::Mat plain = card();
    EXPECT_EQ(cv::norm(idcard::LiftStamp(plain), plain, cv::NORM_INF), 0);
    cv::Mat tinted(size, CV_8UC3, cv::Scalar(250, 170, 150));
    cv::Mat withTint = card();
    cv::addWeighted(withTint, 0.5, tinted, 0.5, 0, withTint);
    cv::ellipse(withTint, {420, 300}, {300, 110}, -15, 0, 360, cv::Scalar::all(140), 14);
    EXPECT_EQ(cv::norm(idcard::LiftStamp(withTint), withTint, cv::NORM_INF), 0);
}

// The dates of a faint copy's back may break into specks that make no line: the label
// before them still gives their row, and the box stays on it rather than moving up to the
// issuing authority's line.
TEST_F(Locator, PlacesTheValidityByItsLabelWhenTheDatesAreGone)
{
    const idcard::Location loc = idcard::LocateCards(scan(kCards[6])); // a page with both sides
    ASSERT_TRUE(loc.hasBack);
    const cv::Mat& back = loc.back.image;
    const idcard::BackLayout plain = idcard::LayoutBack(back);
    ASSERT_TRUE(plain.found);
    const cv::Rect dates = plain.validity;
    ASSERT_GT(dates.width, back.cols / 5);
    cv::Mat faded = plain.upright.clone();
    // Everything right of the label on the dates' row goes, its margin included.
    const cv::Rect gone = cv::Rect(dates.x, dates.y - dates.height / 2, back.cols - dates.x, 2 * dates.height) &
                          cv::Rect(0, 0, back.cols, back.rows);
    cv::Mat grey;
    cv::cvtColor(faded, grey, cv::COLOR_BGR2GRAY);
    cv::Mat bright = grey > 200;
    faded(gone).setTo(cv::mean(faded, bright));
    const idcard::BackLayout layout = idcard::LayoutBack(faded);
    ASSERT_TRUE(layout.found);
    const int middle = layout.validity.y + layout.validity.height / 2;
    EXPECT_GT(middle, dates.y);
    EXPECT_LT(middle, dates.y + dates.height);
    EXPECT_GT(layout.validity.width, back.cols / 3);
}

// Remnants of a stamp between and beside the value lines (a copy's stamp, lifted, leaves its
// rim's pieces) make no line of their own and widen none: every box stays where it was.
TEST_F(Locator, StrayPrintBesideTheValuesMovesNoBox)
{
    const cv::Mat card = firstFront();
    ASSERT_FALSE(card.empty());
    const idcard::FrontLayout plain = idcard::LayoutFront(card);
    ASSERT_TRUE(plain.anchored);
    ASSERT_GE(plain.address.size(), 2u);
    const int line = plain.address[0].height;
    cv::Mat marked = card.clone();
    // A speck in the gap between the first two address lines, right of their start; a
    // stroke right of the name beyond a wide gap; one at the end of the first address line.
    const int gapY = (plain.address[0].y + plain.address[0].height + plain.address[1].y) / 2;
    cv::rectangle(marked, cv::Rect(int(0.52 * card.cols), gapY - line / 8, line / 2, line / 4),
                  cv::Scalar::all(40), cv::FILLED);
    cv::rectangle(marked, cv::Rect(plain.name.x + plain.name.width + 3 * line, plain.name.y + line / 4,
                                   line / 2, line / 2),
                  cv::Scalar::all(40), cv::FILLED);
    const int end = std::max(plain.address[0].x + plain.address[0].width, int(0.6 * card.cols));
    cv::rectangle(marked, cv::Rect(end + 2 * line, plain.address[0].y, line / 3, line / 2),
                  cv::Scalar::all(40), cv::FILLED);
    const idcard::FrontLayout stray = idcard::LayoutFront(marked);
    ASSERT_TRUE(stray.anchored);
    auto near = [](const cv::Rect& a, const cv::Rect& b) {
        return std::abs(a.x - b.x) <= 3 && std::abs(a.y - b.y) <= 3 &&
               std::abs(a.br().x - b.br().x) <= 3 && std::abs(a.br().y - b.br().y) <= 3;
    };
    EXPECT_TRUE(near(stray.name, plain.name)) << stray.name << " " << plain.name;
    ASSERT_EQ(stray.address.size(), plain.address.size());
    for (size_t i = 0; i < plain.address.size(); ++i)
        EXPECT_TRUE(near(stray.address[i], plain.address[i])) << i << ": " << stray.address[i] << " " << plain.address[i];
}

// A copy's stamp leaves a few of its strokes just over the name, well along it: no line of
// another script, which starts where the name does, so the address keeps all its lines.
TEST_F(Locator, StampStrokesOverTheNameMakeNoOtherScript)
{
    const cv::Mat card = firstFront();
    ASSERT_FALSE(card.empty());
    const idcard::FrontLayout plain = idcard::LayoutFront(card);
    ASSERT_TRUE(plain.anchored);
    ASSERT_FALSE(plain.bilingual);
    ASSERT_GE(plain.address.size(), 2u);
    const int line = plain.address[0].height * 2 / 3;
    cv::Mat marked = card.clone();
    // The name's box stands a sixth of its height clear of its print.
    const int x = plain.name.x + 3 * line, bottom = plain.name.y + plain.name.height / 6 - line / 5;
    const int stroke = std::max(2, line / 10);
    for (int k = 0; k < 3; ++k)
        cv::line(marked, cv::Point(x + k * line / 2, bottom - line), cv::Point(x + k * line / 2 + line / 3, bottom),
                 cv::Scalar::all(40), stroke);
    const idcard::FrontLayout stamped = idcard::LayoutFront(marked);
    ASSERT_TRUE(stamped.anchored);
    EXPECT_FALSE(stamped.bilingual);
    ASSERT_EQ(stamped.address.size(), plain.address.size());
    for (size_t i = 0; i < plain.address.size(); ++i)
        EXPECT_LE(std::abs(stamped.address[i].y - plain.address[i].y), 3) << i << ": " << stamped.address[i] << " " << plain.address[i];
}

// A name too faint for the print's mask leaves a fleck of it at most: the name's box is
// still the line where the name is printed, not a box around the fleck.
TEST_F(Locator, NameBoxStaysOnTheLineWhenOnlyAFleckOfTheNameShows)
{
    const cv::Mat card = firstFront();
    ASSERT_FALSE(card.empty());
    const idcard::FrontLayout plain = idcard::LayoutFront(card);
    ASSERT_TRUE(plain.anchored);
    const cv::Rect name = plain.name;
    const int line = plain.number.height;
    cv::Mat faded = card.clone();
    // The name's print painted over with the paper just above it; a fleck a fifth of a line
    // high stays in its middle.
    const cv::Vec3b paper = card.at<cv::Vec3b>(std::max(0, name.y - 2), name.x + name.width / 2);
    faded(name).setTo(cv::Scalar(paper[0], paper[1], paper[2]));
    const cv::Point mid(name.x + name.width / 4, name.y + name.height / 2);
    cv::rectangle(faded, cv::Rect(mid.x, mid.y - line / 10, line / 3, std::max(2, line / 5)), cv::Scalar::all(40),
                  cv::FILLED);
    const idcard::FrontLayout layout = idcard::LayoutFront(faded);
    ASSERT_TRUE(layout.anchored);
    EXPECT_GE(layout.name.height, 0.8 * name.height) << layout.name << " " << name;
    EXPECT_NEAR(layout.name.y + layout.name.height / 2.0, name.y + name.height / 2.0, 0.35 * name.height)
        << layout.name << " " << name;
    EXPECT_LE(layout.name.x, mid.x) << layout.name << " " << name;
}

// A card located squashed or stretched (a copy's faint border, or a stamp's straight rim
// taken for an edge): the outline cut into the card at the top or the right, the print drawn
// taller or wider than the template. The name is still the topmost value line and every
// field keeps its own line, not the one above or below.
TEST_F(Locator, ValueLinesOfACardLocatedOutOfProportion)
{
    const cv::Mat card = firstFront();
    ASSERT_FALSE(card.empty());
    const idcard::FrontLayout plain = idcard::LayoutFront(card);
    ASSERT_TRUE(plain.anchored);
    struct Cut {
        const char* name;
        double top, right; // shares of the card cut off
    };
    const Cut cuts[] = {{"top", 0.15, 0}, {"top-less", 0.08, 0}, {"right", 0, 0.09}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        const cv::Rect kept(0, int(c.top * card.rows), int((1 - c.right) * card.cols),
                            card.rows - int(c.top * card.rows));
        cv::Mat out;
        cv::resize(card(kept), out, card.size(), 0, 0, cv::INTER_LINEAR);
        const double kx = double(card.cols) / kept.width, ky = double(card.rows) / kept.height;
        const idcard::FrontLayout layout = idcard::LayoutFront(out);
        ASSERT_TRUE(layout.anchored);
        // Each field's box lies around the same line of print as on the card seen whole.
        auto sameLine = [&](const cv::Rect& found, const cv::Rect& whole, const char* field) {
            const double y = (whole.y + whole.height / 2.0 - kept.y) * ky;
            const double x = (whole.x - kept.x) * kx;
            EXPECT_NEAR(found.y + found.height / 2.0, y, 0.3 * whole.height * ky) << field;
            EXPECT_NEAR(found.x, x, 0.5 * whole.height * kx) << field;
        };
        sameLine(layout.name, plain.name, "name");
        sameLine(layout.sex, plain.sex, "sex");
        sameLine(layout.nation, plain.nation, "nation");
        sameLine(layout.birth, plain.birth, "birth");
        ASSERT_FALSE(layout.address.empty());
        sameLine(layout.address[0], plain.address[0], "address");
    }
}

// The label before the dates is printed lighter and may fade out of a faint copy's ink: the
// dates alone, narrower than a line across the card, are still the validity line, not the
// issuing authority above them.
TEST_F(Locator, FindsTheValidityWithoutItsLabel)
{
    const cv::Mat image = scan(kCards[5]);
    ASSERT_FALSE(image.empty());
    const idcard::Location loc = idcard::LocateCards(image);
    ASSERT_TRUE(loc.hasBack);
    const cv::Mat back = idcard::LiftStamp(loc.back.image);
    const idcard::BackLayout plain = idcard::LayoutBack(back);
    ASSERT_TRUE(plain.found);
    const cv::Rect v = plain.validity;
    ASSERT_GT(v.x, int(0.25 * back.cols));
    // The label painted over with the paper beside it, on the card as located (the layout
    // straightens its own copy by no more than a degree or two).
    cv::Mat bare = back.clone();
    const cv::Rect label(int(0.05 * back.cols), v.y - v.height / 2, v.x - int(0.06 * back.cols), 2 * v.height);
    const cv::Scalar paper = cv::mean(back(cv::Rect(int(0.05 * back.cols), int(0.93 * back.rows), v.x / 2, int(0.05 * back.rows))));
    cv::rectangle(bare, label & cv::Rect(0, 0, back.cols, back.rows), paper, cv::FILLED);
    const idcard::BackLayout without = idcard::LayoutBack(bare);
    EXPECT_TRUE(without.found);
    EXPECT_NEAR(without.validity.y + without.validity.height / 2.0, v.y + v.height / 2.0, v.height / 2.0);
    EXPECT_GT(without.validity.x + without.validity.width, v.x + v.width / 2);
}

// Faint dates break into short runs beside a darker label: the label, now the widest run of
// the line, is no part of the validity's box.
TEST_F(Locator, TakesNoLabelForTheDatesWhenTheyBreakUp)
{
    const cv::Mat image = scan(kCards[5]);
    ASSERT_FALSE(image.empty());
    const idcard::Location loc = idcard::LocateCards(image);
    ASSERT_TRUE(loc.hasBack);
    const cv::Mat back = idcard::LiftStamp(loc.back.image);
    const idcard::BackLayout plain = idcard::LayoutBack(back);
    ASSERT_TRUE(plain.found);
    const cv::Rect v = plain.validity;
    // A character's width of paper cut across the dates after every second character.
    cv::Mat broken = back.clone();
    const cv::Scalar paper = cv::mean(back(cv::Rect(int(0.05 * back.cols), int(0.93 * back.rows), v.x / 2, int(0.05 * back.rows))));
    const int line = std::max(4, v.height * 2 / 3);
    for (int x = v.x + line; x < v.x + v.width; x += 2 * line)
        cv::rectangle(broken, cv::Rect(x, v.y - 2, line, v.height + 4), paper, cv::FILLED);
    const idcard::BackLayout layout = idcard::LayoutBack(broken);
    EXPECT_TRUE(layout.found);
    EXPECT_NEAR(layout.validity.y + layout.validity.height / 2.0, v.y + v.height / 2.0, v.height / 2.0);
    EXPECT_GE(layout.validity.x, v.x - v.height) << layout.validity << " " << v;
}

// Tight grey scans of cards whose print another printer set on rows a little off the
// layout's (closer or further apart, shifted by two millimetres): every outline fitted below
// acceptance on the exact rows and the card was refused. Each is found where it lies.
TEST_F(Locator, FindsACardWhoseRowsSitOffTheLayout)
{
    const struct {
        const char* name;
        int picture;
    } cases[] = {
        // Rows set a tenth closer, the print two millimetres low, the scan cut a little narrow.
        {"closer", 1},
        // Rows set a tenth further apart, the print two millimetres high.
        {"further", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = generated("rows", "--seed 79171 --count 32 --dpi 200:600 --vary-more --grey", c.picture, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        EXPECT_TRUE(placed(loc, truth, idcard::Side::Front, 0.05));
    }
}

// Tight colour scans of cards whose rows sit off the layout's: the labels and values alone,
// half the card, fitted the layout better than the card's own border did, and that half was
// taken for the card. The card is found whole, at its border.
TEST_F(Locator, TakesNoHalfOfACardWhoseRowsSitOffTheLayout)
{
    const struct {
        const char* name;
        int seed, picture;
    } cases[] = {
        // Rows set a tenth closer, the print a millimetre high.
        {"closer", 79170, 25},
        // Rows set a tenth closer, the print two millimetres high, the scan cut a little narrow.
        {"closer-cut", 79270, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string truth;
        const cv::Mat image = generated("half-" + std::to_string(c.seed),
                                        "--seed " + std::to_string(c.seed) + " --count " + std::to_string(c.picture) +
                                            " --dpi 200:600 --vary-more",
                                        c.picture, &truth);
        ASSERT_FALSE(image.empty());
        const idcard::Location loc = idcard::LocateCards(image);
        EXPECT_TRUE(placed(loc, truth, idcard::Side::Front, 0.08));
        if (!loc.hasFront)
            continue;
        // Half the card is half as wide.
        const auto front = corners(truth, "front");
        const double width = std::hypot(loc.front.quad[1].x - loc.front.quad[0].x, loc.front.quad[1].y - loc.front.quad[0].y);
        const double trueWidth = std::hypot(front[1].x - front[0].x, front[1].y - front[0].y);
        EXPECT_GT(width, 0.9 * trueWidth);
    }
}
