#include "standin/engine/TesseractRecognizer.h"

#include <dlfcn.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include "standin/engine/Codes.h"
#include "standin/engine/Picture.h"
#include "standin/engine/Preparation.h"
#include "standin/engine/TableRules.h"

namespace standin {
namespace {

// Requests already run in parallel, one per worker; Tesseract's own OpenMP teams on top
// would oversubscribe the processors and make every recognition several times slower.
// No active parallel level is the run-time form of OMP_THREAD_LIMIT=1. The setting
// belongs to the calling thread, so each recognition makes it on its worker.
void OneThreadPerRecognition() {
    using SetLevels = void (*)(int);
    static auto* const set =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set != nullptr) {
        set(0);
    }
}

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

// The box of the iterator's element, in pixels of the engine's picture times back; none
// when the engine has no box for it.
std::optional<Box> BoxAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level,
                         float back) {
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(level, &left, &top, &right, &bottom) || right <= left || bottom <= top) {
        return std::nullopt;
    }
    const auto at = [back](int v) { return static_cast<int>(std::lround(v * back)); };
    return Box{at(left), at(top), at(right) - at(left), at(bottom) - at(top)};
}

// Tesseract's orientation is how far the picture was turned clockwise.
int DirectionFromDegrees(int degrees) {
    switch (degrees) {
        case 0:
            return 0;
        case 90:
            return 3;
        case 180:
            return 2;
        case 270:
            return 1;
        default:
            return -1;
    }
}

// The engine's line text ends in a newline; blanks at either end carry nothing.
std::string Trimmed(const char* text) {
    std::string_view s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    return std::string(s);
}

void ReadLines(tesseract::TessBaseAPI& api, PageText& page, float back = 1) {
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it || it->Empty(tesseract::RIL_SYMBOL)) {
        return;
    }
    do {
        const std::unique_ptr<char, TextDeleter> lineText(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        std::vector<Glyph> line;
        do {
            if (it->Empty(tesseract::RIL_SYMBOL)) {
                continue;
            }
            const std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            // A glyph the engine cannot place is no glyph of the picture's.
            const std::optional<Box> box = BoxAt(*it, tesseract::RIL_SYMBOL, back);
            if (!text || !box) {
                continue;
            }
            Glyph g;
            g.text = text.get();
            g.box = *box;
            g.confidence = std::clamp(it->Confidence(tesseract::RIL_SYMBOL) / 100.0f, 0.0f, 1.0f);
            g.wordConfidence = std::clamp(it->Confidence(tesseract::RIL_WORD) / 100.0f, 0.0f, 1.0f);
            g.wordStart = it->IsAtBeginningOf(tesseract::RIL_WORD);
            line.push_back(std::move(g));
        } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL) &&
                 it->Next(tesseract::RIL_SYMBOL));
        if (!line.empty()) {
            page.lines.push_back(std::move(line));
            page.lineTexts.push_back(Trimmed(lineText.get()));
        }
    } while (it->Next(tesseract::RIL_TEXTLINE));
}

// ---------------------------------------------------------------------------------------
// Boxes brought back to the picture's pixels, and lines added to the page.

// Boxes read on a part of the picture cut out at (dx, dy), already at the picture's scale.
void MoveBoxes(PageText& read, int dx, int dy) {
    for (auto& glyphs : read.lines) {
        for (Glyph& g : glyphs) {
            g.box.left += dx;
            g.box.top += dy;
        }
    }
}

// Boxes read on a region's own picture, which is the region scaled by regionScale.
void FromRegion(PageText& read, const Box& region, float regionScale) {
    for (auto& glyphs : read.lines) {
        for (Glyph& g : glyphs) {
            g.box = Box{region.left + static_cast<int>(g.box.left / regionScale),
                        region.top + static_cast<int>(g.box.top / regionScale),
                        static_cast<int>(g.box.width / regionScale),
                        static_cast<int>(g.box.height / regionScale)};
        }
    }
}

// A second reading's lines follow those read before.
void Append(PageText& page, const PageText& more) {
    page.lines.insert(page.lines.end(), more.lines.begin(), more.lines.end());
    page.lineTexts.insert(page.lineTexts.end(), more.lineTexts.begin(), more.lineTexts.end());
}

// A box in the picture's pixels as it stands on a work picture scale times the size.
Box ToWork(const Box& b, float scale) {
    const auto at = [scale](int v) {
        return static_cast<int>(std::lround(static_cast<float>(v) * scale));
    };
    return Box{at(b.left), at(b.top), at(b.left + b.width) - at(b.left),
               at(b.top + b.height) - at(b.top)};
}

// The box around a line's glyphs.
Box BoxOf(const std::vector<Glyph>& line) {
    int left = std::numeric_limits<int>::max(), top = left, right = 0, bottom = 0;
    for (const Glyph& g : line) {
        left = std::min(left, g.box.left);
        top = std::min(top, g.box.top);
        right = std::max(right, g.box.left + g.box.width);
        bottom = std::max(bottom, g.box.top + g.box.height);
    }
    return line.empty() ? Box{} : Box{left, top, right - left, bottom - top};
}

// The mean confidence of every glyph of page's lines; 0 for none.
float MeanConfidence(const PageText& page) {
    float sum = 0;
    std::size_t count = 0;
    for (const auto& line : page.lines) {
        for (const Glyph& g : line) {
            sum += g.confidence;
            ++count;
        }
    }
    return count == 0 ? 0 : sum / static_cast<float>(count);
}

// more's lines placed among page's by their tops, so that reading order holds.
void InsertByTop(PageText& page, PageText&& more) {
    for (std::size_t i = 0; i < more.lines.size(); ++i) {
        const int top = BoxOf(more.lines[i]).top;
        std::size_t at = 0;
        while (at < page.lines.size() && BoxOf(page.lines[at]).top <= top) {
            ++at;
        }
        page.lines.insert(page.lines.begin() + static_cast<std::ptrdiff_t>(at),
                          std::move(more.lines[i]));
        if (page.lineTexts.size() + 1 == page.lines.size()) {
            page.lineTexts.insert(
                page.lineTexts.begin() + static_cast<std::ptrdiff_t>(at),
                i < more.lineTexts.size() ? std::move(more.lineTexts[i]) : std::string());
        }
    }
}

Pixels RgbOf(Pix* pix) {
    Pixels out;
    const PixPtr rgb(pixConvertTo32(pix));
    if (!rgb) {
        return out;
    }
    out.width = pixGetWidth(rgb.get());
    out.height = pixGetHeight(rgb.get());
    out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            l_int32 r = 0, g = 0, b = 0;
            pixGetRGBPixel(rgb.get(), x, y, &r, &g, &b);
            out.rgb.push_back(static_cast<std::uint8_t>(r));
            out.rgb.push_back(static_cast<std::uint8_t>(g));
            out.rgb.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return out;
}

struct BoxDeleter {
    void operator()(BOX* box) const { boxDestroy(&box); }
};

// The region in grey, turned dark on light when its text is light on a dark ground (the
// region is then mostly dark).
// The engine reads large plate characters unevenly: at one size it takes the province
// character or a letter for something else, at another it reads them right.
constexpr std::array<int, 5> kRegionHeights = {100, 90, 110, 80, 120};

PixPtr DarkTextOn(Pix* pix, const Pixels& pixels, const Box& r, int height, float& scale) {
    const std::unique_ptr<BOX, BoxDeleter> box(boxCreate(r.left, r.top, r.width, r.height));
    const PixPtr clipped(pixClipRectangle(pix, box.get(), nullptr));
    if (!clipped) {
        return nullptr;
    }
    PixPtr gray(pixConvertTo8(clipped.get(), 0));
    if (!gray) {
        return nullptr;
    }
    long sum = 0, count = 0;
    for (int y = r.top; y < r.top + r.height && y < pixels.height; ++y) {
        for (int x = r.left; x < r.left + r.width && x < pixels.width; ++x) {
            const std::uint8_t* p =
                &pixels.rgb[(static_cast<std::size_t>(y) * pixels.width + x) * 3];
            sum += (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
            ++count;
        }
    }
    if (count > 0 && sum / count < 128) {
        gray.reset(pixInvert(nullptr, gray.get()));
    }
    scale = static_cast<float>(height) / static_cast<float>(r.height);
    return PixPtr(pixScale(gray.get(), scale, scale));
}

// Each region (in the picture's pixels) cut from the picture the engine read (the picture
// times scale) and read on its own as sparse text; the lines found are added to page, in the
// picture's pixels. Otsu's threshold over the small region: Sauvola's breaks the strokes of
// small print into pieces the engine does not take for characters.
bool ReadRegionsAgain(tesseract::TessBaseAPI& engine, Pix* read, float scale, int resolution,
                      const std::vector<Box>& regions, PageText& page) {
    const tesseract::PageSegMode usual = engine.GetPageSegMode();
    engine.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    engine.SetVariable("thresholding_method", "0");
    const int width = pixGetWidth(read), height = pixGetHeight(read);
    const auto at = [scale](int v, int limit) {
        return std::clamp(static_cast<int>(std::lround(static_cast<float>(v) * scale)), 0, limit);
    };
    bool ok = true;
    for (const Box& r : regions) {
        const int left = at(r.left, width), right = at(r.left + r.width, width);
        const int top = at(r.top, height), bottom = at(r.top + r.height, height);
        // Too small to hold a character.
        if (right - left < 16 || bottom - top < 16) {
            continue;
        }
        const std::unique_ptr<BOX, BoxDeleter> box(
            boxCreate(left, top, right - left, bottom - top));
        const PixPtr part(pixClipRectangle(read, box.get(), nullptr));
        if (!part) {
            ok = false;
            break;
        }
        engine.SetImage(part.get());
        engine.SetSourceResolution(resolution);
        if (engine.Recognize(nullptr) != 0) {
            ok = false;
            break;
        }
        PageText again;
        ReadLines(engine, again, 1 / scale);
        MoveBoxes(again, static_cast<int>(std::lround(static_cast<float>(left) / scale)),
                  static_cast<int>(std::lround(static_cast<float>(top) / scale)));
        Append(page, again);
    }
    engine.SetPageSegMode(usual);
    engine.SetVariable("thresholding_method", "2");
    return ok;
}

// ---------------------------------------------------------------------------------------
// The stages of one recognition, in the order Recognize runs them.

// The pictures of one recognition. The engine reads work, a grey copy of picture scaled to
// the text's size (cards: cardWork, in colour), at resolution; the boxes it finds are brought
// back to the picture's own size with 1 / scale.
struct Pictures {
    PixPtr picture;  // as received, then turned upright and straight along with work
    PixPtr work;
    PixPtr cardWork;  // sparse jobs only
    float scale = 1;
    int resolution = 0;
    int textHeight = 0;  // of the characters on work, as measured; 0 when unknown
    // Areas of work whose light text was turned dark (work pixels): read again the other way
    // when what they gave is unsure.
    std::vector<Box> lightText;
    // work as the measures read it; made when first asked for, dropped when work changes.
    Thresholded measured;
};

const Thresholded& Measured(Pictures& p) {
    if (!p.measured.binary) {
        p.measured = Threshold(p.work.get());
    }
    return p.measured;
}

// work replaced by changed, when there is one; what was measured on the old one is dropped.
void ReplaceWork(Pictures& p, PixPtr changed) {
    if (changed) {
        p.work = std::move(changed);
        p.measured = {};
    }
}

// Text jobs read the whole picture as it comes: their text may be any size, on any ground.
bool ReadsFreeText(const RecognitionJob& job) {
    return !job.sparse && !job.alsoInverted && !job.lineRegions && !job.findTables;
}

// Makes the grey copy at the text's size and the resolution that goes with it; false when
// Leptonica fails.
bool PrepareWork(Pictures& p, bool anyPolarity) {
    p.work.reset(pixConvertTo8(p.picture.get(), 0));
    if (!p.work) {
        return false;
    }
    // Light text is turned dark where it stands, so that the measure, the threshold and the
    // engine's layout all see dark text on a light ground.
    std::vector<Box> grounds = anyPolarity ? DarkGrounds(p.work.get()) : std::vector<Box>{};
    if (!grounds.empty()) {
        p.work.reset(pixCopy(nullptr, p.work.get()));
        if (!p.work) {
            return false;
        }
        InvertIn(p.work.get(), grounds);
    }
    const int textHeight = TypicalTextHeight(Measured(p));
    p.scale = WorkScale(textHeight, pixGetWidth(p.work.get()), pixGetHeight(p.work.get()));
    if (p.scale != 1) {
        PixPtr scaled(pixScaleGeneral(p.work.get(), p.scale, p.scale, 0, 0));
        if (!scaled) {
            return false;
        }
        ReplaceWork(p, std::move(scaled));
    }
    p.textHeight = static_cast<int>(std::lround(static_cast<float>(textHeight) * p.scale));
    p.resolution = ResolutionFor(p.textHeight);
    for (const Box& g : grounds) {
        p.lightText.push_back(ToWork(g, p.scale));
    }
    return true;
}

// The page's direction as the orientation engine sees it on the work copy, -1 when it
// cannot tell; the picture and the work copy are set upright.
int SetUpright(EnginePool& pool, Pictures& p) {
    auto osd = pool.Acquire("osd");
    osd->SetImage(p.work.get());
    osd->SetSourceResolution(p.resolution);
    int degrees = 0;
    float orientConf = 0, scriptConf = 0;
    const char* script = nullptr;
    int direction = -1;
    if (osd->DetectOrientationScript(&degrees, &orientConf, &script, &scriptConf)) {
        direction = DirectionFromDegrees(degrees);
    }
    // One row of text far wider than high is no line turned a quarter, whatever the
    // orientation engine makes of a few large characters.
    if (degrees == 90 || degrees == 270) {
        const std::vector<Box> rows = TextRows(Measured(p));
        if (rows.size() == 1 && rows.front().width >= 4 * rows.front().height) {
            return 0;
        }
    }
    if (direction > 0) {
        // Set upright: pixRotateOrth turns clockwise in quarter turns.
        const int quarters = (4 - degrees / 90) % 4;
        PixPtr upright(pixRotateOrth(p.picture.get(), quarters));
        PixPtr uprightWork(pixRotateOrth(p.work.get(), quarters));
        if (upright && uprightWork) {
            p.picture = std::move(upright);
            ReplaceWork(p, std::move(uprightWork));
        }
    }
    return direction;
}

// A page or card photographed a little askew: the engine loses short labels and splits
// lines otherwise. The picture itself is turned too where its pixels are read again
// (plates), so that boxes and pixels agree.
void Straighten(Pictures& p, bool pixelsReadAgain) {
    const float skew = SkewOf(Measured(p));
    if (skew == 0) {
        return;
    }
    ReplaceWork(p, Turned(p.work.get(), skew));
    if (pixelsReadAgain) {
        PixPtr straightPicture = Turned(p.picture.get(), skew);
        if (straightPicture) {
            p.picture = std::move(straightPicture);
        }
    }
}

// Cards are read in colour (see ReadText), scaled as the grey copy is and turned straight
// by Leptonica's own deskew, whose angle their short labels are read best at. false when
// Leptonica fails.
bool PrepareCard(Pictures& p) {
    p.cardWork.reset(p.scale != 1 ? pixScaleGeneral(p.picture.get(), p.scale, p.scale, 0, 0)
                                  : pixClone(p.picture.get()));
    PixPtr straight(p.cardWork ? pixDeskew(p.cardWork.get(), 0) : nullptr);
    if (!straight) {
        return false;
    }
    p.cardWork = std::move(straight);
    return true;
}

// Reads one whole work picture and adds its lines to page; false when the engine fails.
bool ReadWhole(tesseract::TessBaseAPI& engine, Pix* picture, const Pictures& p, PageText& page) {
    engine.SetImage(picture);
    // Whatever the file declares: phones write 72 dpi for any distance to the page.
    engine.SetSourceResolution(p.resolution);
    if (engine.Recognize(nullptr) != 0) {
        return false;
    }
    ReadLines(engine, page, 1 / p.scale);
    return true;
}

// part (in pixels of picture, which is work or a picture of work's size) read in mode; its
// lines, in the picture's own pixels, into out. false when the engine fails.
bool ReadPart(tesseract::TessBaseAPI& engine, Pix* picture, const Pictures& p, Box part,
              tesseract::PageSegMode mode, PageText& out) {
    const int width = pixGetWidth(picture), height = pixGetHeight(picture);
    const int left = std::clamp(part.left, 0, width), top = std::clamp(part.top, 0, height);
    const int right = std::clamp(part.left + part.width, 0, width);
    const int bottom = std::clamp(part.top + part.height, 0, height);
    if (right - left < 8 || bottom - top < 8) {
        return true;
    }
    const std::unique_ptr<BOX, BoxDeleter> box(boxCreate(left, top, right - left, bottom - top));
    const PixPtr clipped(pixClipRectangle(picture, box.get(), nullptr));
    if (!clipped) {
        return false;
    }
    const tesseract::PageSegMode usual = engine.GetPageSegMode();
    engine.SetPageSegMode(mode);
    engine.SetImage(clipped.get());
    engine.SetSourceResolution(p.resolution);
    const bool ok = engine.Recognize(nullptr) == 0;
    if (ok) {
        ReadLines(engine, out, 1 / p.scale);
        MoveBoxes(out, static_cast<int>(std::lround(static_cast<float>(left) / p.scale)),
                  static_cast<int>(std::lround(static_cast<float>(top) / p.scale)));
    }
    engine.SetPageSegMode(usual);
    return ok;
}

// The lines of page (their boxes on work in read) that lie over band: over half its height
// and somewhere along it; and how much of band's width they cover together.
// How much of a row spans cover together, overlaps counted once.
int CoveredLength(std::vector<std::pair<int, int>> spans) {
    std::sort(spans.begin(), spans.end());
    int covered = 0;
    int reached = std::numeric_limits<int>::min();
    for (const auto& [from, to] : spans) {
        covered += std::max(0, to - std::max(from, reached));
        reached = std::max(reached, to);
    }
    return covered;
}

std::vector<std::size_t> LinesOver(const std::vector<Box>& read, const Box& band, int& covered) {
    std::vector<std::size_t> over;
    std::vector<std::pair<int, int>> spans;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const Box& line = read[i];
        const int overlapY =
            std::min(line.top + line.height, band.top + band.height) - std::max(line.top, band.top);
        const int from = std::max(line.left, band.left);
        const int to = std::min(line.left + line.width, band.left + band.width);
        if (overlapY * 2 >= std::min(band.height, line.height) && to > from) {
            over.push_back(i);
            spans.emplace_back(from, to);
        }
    }
    covered = CoveredLength(std::move(spans));
    return over;
}

// The lines of page at the indices over (ascending) give way to those of again.
void Replace(PageText& page, const std::vector<std::size_t>& over, PageText&& again) {
    // From the last, so that the indices still to erase stay where they are.
    for (std::size_t k = over.size(); k-- > 0;) {
        const std::size_t at = over[k];
        page.lines.erase(page.lines.begin() + static_cast<std::ptrdiff_t>(at));
        if (at < page.lineTexts.size()) {
            page.lineTexts.erase(page.lineTexts.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    InsertByTop(page, std::move(again));
}

// How a band of rows (work pixels) is read on its own: as one line when it is no higher than
// a line of the text measured, for the engine's block layout breaks a line of large
// characters into pieces and reads some of them as Latin; as a block otherwise.
tesseract::PageSegMode BandMode(const Pictures& p, const Box& band) {
    constexpr int kOneLineTenths = 18;
    return p.textHeight > 0 && band.height * 10 <= p.textHeight * kOneLineTenths
               ? tesseract::PSM_SINGLE_LINE
               : tesseract::PSM_SINGLE_BLOCK;
}

// The boxes of page's lines on work.
std::vector<Box> LinesOnWork(const PageText& page, float scale) {
    std::vector<Box> read;
    for (const auto& line : page.lines) {
        read.push_back(ToWork(BoxOf(line), scale));
    }
    return read;
}

// Letters, digits and characters that the engine is fairly sure of as words, punctuation
// aside: a block read over a noisy row finds specks to take for commas, and a row of large
// characters read in pieces gives Latin letters that form no word.
constexpr float kFairlySure = 0.5f;
bool IsSureCharacter(const Glyph& g, float sureAtLeast = kFairlySure) {
    const unsigned char c = g.text.empty() ? 0 : static_cast<unsigned char>(g.text[0]);
    // Multi-byte UTF-8 is CJK here, or punctuation of its width, which "，" and "。" are.
    return ((c >= 0x80 && g.text != "，" && g.text != "。" && g.text != "、") ||
            std::isalnum(c) != 0) &&
           g.wordConfidence >= sureAtLeast;
}

std::size_t Characters(const std::vector<Glyph>& line, float sureAtLeast = kFairlySure) {
    return static_cast<std::size_t>(std::count_if(
        line.begin(), line.end(), [&](const Glyph& g) { return IsSureCharacter(g, sureAtLeast); }));
}

std::size_t GlyphCount(const PageText& page, const std::vector<std::size_t>& lines) {
    std::size_t count = 0;
    for (const std::size_t i : lines) {
        count += Characters(page.lines[i]);
    }
    return count;
}

// The engine's page layout now and then takes a line of large characters for a picture and
// reads nothing there, or a piece of it: a band of rows that plainly holds characters and
// that the lines read leave partly uncovered is read again on its own (BandMode). That
// reading stays when it holds more characters than the lines it replaces. false when the
// engine fails.
bool ReadMissedRows(tesseract::TessBaseAPI& engine, const Pictures& p,
                    const std::vector<Box>& bands, PageText& page) {
    for (const Box& band : bands) {
        int covered = 0;
        const std::vector<std::size_t> over = LinesOver(LinesOnWork(page, p.scale), band, covered);
        // Blanks between words and the margins the engine leaves are never this wide.
        constexpr int kCoveredTenths = 9;
        if (covered * 10 >= band.width * kCoveredTenths) {
            continue;
        }
        const int margin = band.height / 2 + 4;
        const Box part{band.left - margin, band.top - margin, band.width + 2 * margin,
                       band.height + 2 * margin};
        PageText again;
        if (!ReadPart(engine, p.work.get(), p, part, BandMode(p, band), again)) {
            return false;
        }
        // A line the engine finds nothing in may still read as a block.
        if (again.lines.empty() && BandMode(p, band) == tesseract::PSM_SINGLE_LINE &&
            !ReadPart(engine, p.work.get(), p, part, tesseract::PSM_SINGLE_BLOCK, again)) {
            return false;
        }
        // Where nothing was read, any characters are more than nothing.
        const float sureAtLeast = over.empty() ? 0 : kFairlySure;
        std::size_t more = 0;
        for (const auto& line : again.lines) {
            more += Characters(line, sureAtLeast);
        }
        if (more > GlyphCount(page, over)) {
            Replace(page, over, std::move(again));
        }
    }
    return true;
}

// Chinese that the Chinese and English models together took for Latin: most glyphs Latin
// letters that form no words the engine is sure of, mostly standing over half the row's
// height, as the pieces of a Chinese character do.
bool LooksLikeChineseReadAsLatin(const std::vector<Glyph>& line) {
    if (line.size() < 2) {
        return false;
    }
    std::size_t latin = 0;
    float sure = 0;
    std::vector<int> heights;
    for (const Glyph& g : line) {
        latin +=
            std::all_of(g.text.begin(), g.text.end(),
                        [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); })
                ? 1
                : 0;
        sure += g.wordConfidence;
        heights.push_back(g.box.height);
    }
    constexpr float kWords = 0.6f;
    const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    return latin * 2 >= line.size() && sure < kWords * static_cast<float>(line.size()) &&
           *middle * 2 >= BoxOf(line).height;
}

// Latin letters the engine is unsure of as words, two or more in a row: pieces of a
// character or of a row it could not read.
bool HasUnsureLatinRun(const std::vector<Glyph>& glyphs) {
    constexpr float kUnsure = 0.5f;
    int run = 0;
    for (const Glyph& g : glyphs) {
        const bool latin = !g.text.empty() && static_cast<unsigned char>(g.text[0]) < 0x80 &&
                           std::isalpha(static_cast<unsigned char>(g.text[0])) != 0;
        run = latin && g.wordConfidence < kUnsure ? run + 1 : 0;
        if (run >= 2) {
            return true;
        }
    }
    return false;
}

// Whether the lines (boxes on work) stand close along their row, no gap between two of them
// wider than most: the pieces of one line, not the cells of a table or columns.
bool CloseTogether(std::vector<Box> lines, int most) {
    std::sort(lines.begin(), lines.end(),
              [](const Box& a, const Box& b) { return a.left < b.left; });
    int reached = std::numeric_limits<int>::min();
    for (const Box& b : lines) {
        if (reached != std::numeric_limits<int>::min() && b.left - reached > most) {
            return false;
        }
        reached = std::max(reached, b.left + b.width);
    }
    return true;
}

// How much of the row's width the glyphs that are characters the engine is fairly sure of
// cover together (pieces read twice count once).
int SureWidth(const std::vector<Glyph>& glyphs) {
    std::vector<std::pair<int, int>> spans;
    for (const Glyph& g : glyphs) {
        if (IsSureCharacter(g)) {
            spans.emplace_back(g.box.left, g.box.left + g.box.width);
        }
    }
    return CoveredLength(std::move(spans));
}

// The mean of the word confidences of glyphs, as the engine gives its own (0 to 100).
float MeanWordConfidence(const std::vector<Glyph>& glyphs) {
    float sum = 0;
    for (const Glyph& g : glyphs) {
        sum += g.wordConfidence;
    }
    return glyphs.empty() ? 0 : 100 * sum / static_cast<float>(glyphs.size());
}

// Rows that the reading of the whole got wrong are read again on their own, with the job's
// engine and, for Chinese with English, with the Chinese model alone: Chinese taken for
// Latin, a row of one line broken into pieces, or letters that form no word among them.
// The surer of the readings replaces the row's lines when the engine is plainly surer of it
// than of the words first read (a glyph's own confidence stays high on a wrong script) and
// it holds no fewer characters. false when the engine fails.
bool ReadRowsAgain(EnginePool& pool, tesseract::TessBaseAPI& engine, const Pictures& p,
                   const RecognitionJob& job, const std::vector<Box>& bands, PageText& page) {
    // Clean columns read either way are about as sure; a row read wrong is far less.
    constexpr float kPlainlySurer = 8;
    constexpr std::size_t kPieces = 3;
    const bool alsoChinese = job.tessLanguage == "chi_sim+eng" && pool.HasLanguage("chi_sim");
    std::optional<EnginePool::Lease> chinese;
    for (const Box& band : bands) {
        int covered = 0;
        const std::vector<Box> read = LinesOnWork(page, p.scale);
        const std::vector<std::size_t> over = LinesOver(read, band, covered);
        std::vector<Glyph> glyphs;
        std::vector<Box> pieces;
        for (const std::size_t i : over) {
            glyphs.insert(glyphs.end(), page.lines[i].begin(), page.lines[i].end());
            pieces.push_back(read[i]);
        }
        const tesseract::PageSegMode mode = BandMode(p, band);
        const bool broken = over.size() >= kPieces && CloseTogether(pieces, band.height);
        if (glyphs.empty() ||
            !((alsoChinese && LooksLikeChineseReadAsLatin(glyphs)) ||
              (mode == tesseract::PSM_SINGLE_LINE && (broken || HasUnsureLatinRun(glyphs))))) {
            continue;
        }
        const int margin = band.height / 2 + 4;
        const Box part{band.left - margin, band.top - margin, band.width + 2 * margin,
                       band.height + 2 * margin};
        PageText best;
        if (!ReadPart(engine, p.work.get(), p, part, mode, best)) {
            return false;
        }
        float bestSure = static_cast<float>(engine.MeanTextConf());
        if (alsoChinese) {
            if (!chinese) {
                chinese.emplace(pool.Acquire("chi_sim"));
            }
            PageText again;
            if (!ReadPart(**chinese, p.work.get(), p, part, mode, again)) {
                return false;
            }
            const auto sure = static_cast<float>((*chinese)->MeanTextConf());
            if (!again.lines.empty() && sure > bestSure) {
                best = std::move(again);
                bestSure = sure;
            }
        }
        std::vector<Glyph> bestGlyphs;
        for (const auto& line : best.lines) {
            bestGlyphs.insert(bestGlyphs.end(), line.begin(), line.end());
        }
        // The new reading must hold the row's characters about as wide as the first did.
        constexpr int kWidthTenths = 9;
        if (!bestGlyphs.empty() && bestSure >= MeanWordConfidence(glyphs) + kPlainlySurer &&
            SureWidth(bestGlyphs) * 10 >= SureWidth(glyphs) * kWidthTenths) {
            Replace(page, over, std::move(best));
        }
    }
    return true;
}

// An area whose ground was taken for dark and its text turned dark is read the other way as
// well when what it gave is unsure: a mid-grey ground may hold darker text after all. The
// surer reading of the area stays. false when the engine fails.
bool ReadOtherPolarity(tesseract::TessBaseAPI& engine, const Pictures& p, PageText& page) {
    constexpr float kSure = 0.8f;
    for (const Box& area : p.lightText) {
        std::vector<std::size_t> inside;
        PageText first;
        for (std::size_t i = 0; i < page.lines.size(); ++i) {
            const Box b = ToWork(BoxOf(page.lines[i]), p.scale);
            const int cx = b.left + b.width / 2, cy = b.top + b.height / 2;
            if (cx >= area.left && cx < area.left + area.width && cy >= area.top &&
                cy < area.top + area.height) {
                inside.push_back(i);
                first.lines.push_back(page.lines[i]);
            }
        }
        if (!inside.empty() && MeanConfidence(first) >= kSure) {
            continue;
        }
        const PixPtr other(pixCopy(nullptr, p.work.get()));
        if (!other) {
            return false;
        }
        InvertIn(other.get(), {area});
        PageText again;
        if (!ReadPart(engine, other.get(), p, area, tesseract::PSM_SINGLE_BLOCK, again)) {
            return false;
        }
        if (again.lines.empty() || MeanConfidence(again) <= MeanConfidence(first)) {
            continue;
        }
        Replace(page, inside, std::move(again));
    }
    return true;
}

// Small print read again in the regions the job finds from the lines read so far, with
// engine or, for another installed language, an engine of that language.
bool ReadSmallPrint(EnginePool& pool, tesseract::TessBaseAPI& engine, const Pictures& p,
                    const RecognitionJob& job, PageText& page) {
    const std::vector<Box> regions = job.rereadRegions(page);
    if (regions.empty()) {
        return true;
    }
    Pix* const read = job.sparse ? p.cardWork.get() : p.work.get();
    if (job.rereadLanguage.empty() || job.rereadLanguage == job.tessLanguage ||
        !pool.HasLanguage(job.rereadLanguage)) {
        return ReadRegionsAgain(engine, read, p.scale, p.resolution, regions, page);
    }
    auto again = pool.Acquire(job.rereadLanguage);
    return ReadRegionsAgain(*again, read, p.scale, p.resolution, regions, page);
}

// Each region the job finds on the pixels (plates) read as one line of dark text, cut from
// the picture itself at the heights of kRegionHeights in turn until the job accepts the
// line (or the last); false when the engine fails.
bool ReadLineRegions(EnginePool& pool, const Pictures& p, const RecognitionJob& job,
                     PageText& page) {
    const Pixels pixels = page.pixels.width > 0 ? page.pixels : RgbOf(p.picture.get());
    auto lineEngine = pool.Acquire(job.tessLanguage);
    const tesseract::PageSegMode lineUsual = lineEngine->GetPageSegMode();
    lineEngine->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    bool ok = true;
    for (const Box& region : job.lineRegions(pixels)) {
        for (const int height : kRegionHeights) {
            float lineScale = 1;
            const PixPtr line = DarkTextOn(p.picture.get(), pixels, region, height, lineScale);
            if (!line) {
                break;
            }
            PageText read;
            lineEngine->SetImage(line.get());
            ok = ok && lineEngine->Recognize(nullptr) == 0;
            if (!ok) {
                break;
            }
            ReadLines(*lineEngine, read);
            FromRegion(read, region, lineScale);
            const bool accepted = !job.acceptLine ||
                                  std::any_of(read.lines.begin(), read.lines.end(), job.acceptLine);
            if (accepted || height == kRegionHeights.back()) {
                Append(page, read);
            }
            if (accepted) {
                break;
            }
        }
    }
    lineEngine->SetPageSegMode(lineUsual);
    return ok;
}

// ---------------------------------------------------------------------------------------
// The lines as the answer gives them.

// Whether the UTF-8 text starting at at is a CJK ideograph (U+3400 to U+9FFF).
bool IdeographAt(std::string_view text, std::size_t at) {
    if (at + 3 > text.size()) {
        return false;
    }
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto next = static_cast<unsigned char>(text[at + 1]);
    return (lead == 0xE3 && next >= 0x90) || (lead >= 0xE4 && lead <= 0xE9);
}

// The start of the last character of text before at, blanks passed over; npos for none.
std::size_t LastCharacterBefore(std::string_view text, std::size_t at) {
    while (at > 0 && text[at - 1] == ' ') {
        --at;
    }
    if (at == 0) {
        return std::string_view::npos;
    }
    --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

// The full-width form of ASCII punctuation that Chinese text sets full-width; empty for any
// other character.
std::string_view FullWidth(char c) {
    switch (c) {
        case ',':
            return "，";
        case ':':
            return "：";
        case ';':
            return "；";
        case '!':
            return "！";
        case '?':
            return "？";
        default:
            return {};
    }
}

// Punctuation after a Chinese character, which the engine often reads as its ASCII form
// ("纪要: 第三"), in the full-width form Chinese is set in, without the blanks around it.
std::string ChinesePunctuation(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view wide = FullWidth(text[i]);
        const std::size_t before = LastCharacterBefore(out, out.size());
        if (wide.empty() || before == std::string_view::npos || !IdeographAt(out, before)) {
            out += text[i];
            continue;
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        out += wide;
        while (i + 1 < text.size() && text[i + 1] == ' ') {
            ++i;
        }
    }
    return out;
}

void SetChinesePunctuation(PageText& page) {
    for (auto& line : page.lines) {
        for (std::size_t k = 1; k < line.size(); ++k) {
            const std::string& previous = line[k - 1].text;
            if (line[k].text.size() == 1 && !FullWidth(line[k].text[0]).empty() &&
                !previous.empty() && IdeographAt(previous, 0)) {
                line[k].text = std::string(FullWidth(line[k].text[0]));
            }
        }
    }
    for (std::string& text : page.lineTexts) {
        text = ChinesePunctuation(text);
    }
}

// Two pieces of one row that the engine gives right before left (it took the gap after a
// wide comma for the edge of a column) are one line, read left to right.
void JoinPiecesOutOfOrder(PageText& page) {
    for (std::size_t i = 0; i + 1 < page.lines.size();) {
        const Box right = BoxOf(page.lines[i]), left = BoxOf(page.lines[i + 1]);
        const int overlap = std::min(right.top + right.height, left.top + left.height) -
                            std::max(right.top, left.top);
        const int lower = std::min(right.height, left.height);
        const int gap = right.left - (left.left + left.width);
        if (gap < -lower / 4 || gap > std::max(right.height, left.height) ||
            overlap * 10 < lower * 7 || page.lineTexts.size() != page.lines.size()) {
            ++i;
            continue;
        }
        std::vector<Glyph> joined = std::move(page.lines[i + 1]);
        joined.insert(joined.end(), page.lines[i].begin(), page.lines[i].end());
        const std::string& first = page.lineTexts[i + 1];
        const std::string& second = page.lineTexts[i];
        const std::size_t last = LastCharacterBefore(first, first.size());
        const bool unspaced = last != std::string::npos && !second.empty() &&
                              static_cast<unsigned char>(first[last]) >= 0x80 &&
                              static_cast<unsigned char>(second[0]) >= 0x80;
        std::string text = first;
        if (!unspaced) {
            text += ' ';
        }
        text += second;
        page.lines[i] = std::move(joined);
        page.lineTexts[i] = std::move(text);
        page.lines.erase(page.lines.begin() + static_cast<std::ptrdiff_t>(i + 1));
        page.lineTexts.erase(page.lineTexts.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
}

// The text: the whole picture (and its inverse when the job asks), then the second
// readings. false when the engine fails.
bool ReadText(EnginePool& pool, Pictures& p, const RecognitionJob& job, PageText& page) {
    auto engine = pool.Acquire(job.tessLanguage);
    // The engine goes back to the pool as it came: the next request may want blocks.
    const tesseract::PageSegMode usual = engine->GetPageSegMode();
    engine->SetPageSegMode(job.sparse ? tesseract::PSM_SPARSE_TEXT : usual);
    // Cards keep Tesseract's Otsu threshold, which chooses the colour channel where the
    // coloured labels stand out most; Sauvola's hollows out their bold characters.
    if (job.sparse) {
        engine->SetVariable("thresholding_method", "0");
    }
    bool ok = ReadWhole(*engine, job.sparse ? p.cardWork.get() : p.work.get(), p, page);
    if (job.alsoInverted && ok) {
        const PixPtr inverted(pixInvert(nullptr, p.work.get()));
        if (inverted) {
            ok = ReadWhole(*engine, inverted.get(), p, page);
        }
    }
    // What the reading of the whole may have missed or misread, checked against where the
    // text plainly stands; the second readings hold engines of their own while this one is
    // still lent.
    if (!job.sparse && !job.lineRegions && ok) {
        const std::vector<Box> bands = TextRows(Measured(p));
        ok = ReadOtherPolarity(*engine, p, page) && ReadMissedRows(*engine, p, bands, page);
        ok = ok && ReadRowsAgain(pool, *engine, p, job, bands, page);
        JoinPiecesOutOfOrder(page);
        if (job.tessLanguage.find("chi_") != std::string::npos) {
            SetChinesePunctuation(page);
        }
    }
    if (job.rereadRegions && ok) {
        ok = ReadSmallPrint(pool, *engine, p, job, page);
    }
    if (job.lineRegions && ok) {
        ok = ReadLineRegions(pool, p, job, page);
    }
    engine->SetPageSegMode(usual);
    engine->SetVariable("thresholding_method", "2");
    return ok;
}

struct NumaDeleter {
    void operator()(NUMA* numa) const { numaDestroy(&numa); }
};

// How the dark pixels of a cell stand: in how many bands of rows (lines of text), and how
// many rows from the first dark one to the last.
struct InkRows {
    int bands = 0;
    int extent = 0;
};

InkRows RowsOf(Pix* ink) {
    InkRows rows;
    const std::unique_ptr<NUMA, NumaDeleter> counts(pixCountPixelsByRow(ink, nullptr));
    if (!counts) {
        return rows;
    }
    // Rows this far apart without ink part two lines. A cell holding only 二 or 三 may pass
    // for two lines; it is then read as a block, which reads it as well.
    constexpr int kLineGap = 4;
    int blank = kLineGap;
    int first = -1;
    for (int y = 0; y < numaGetCount(counts.get()); ++y) {
        l_int32 count = 0;
        numaGetIValue(counts.get(), y, &count);
        if (count == 0) {
            ++blank;
            continue;
        }
        rows.bands += blank >= kLineGap ? 1 : 0;
        blank = 0;
        first = first < 0 ? y : first;
        rows.extent = y - first + 1;
    }
    return rows;
}

// One cell of a table, inside its rules (in work pixels), read on its own from clean (the
// work picture with the rules painted out); ink, the thresholded work picture without the
// rules, tells an empty cell, which is not read. false when the engine or Leptonica fails.
bool ReadCell(tesseract::TessBaseAPI& engine, const Pictures& p, Pix* clean, Pix* ink,
              const Box& inside, TableCell& cell) {
    if (inside.width < 4 || inside.height < 4) {
        return true;
    }
    const std::unique_ptr<BOX, BoxDeleter> box(
        boxCreate(inside.left, inside.top, inside.width, inside.height));
    const PixPtr inkPart(pixClipRectangle(ink, box.get(), nullptr));
    // Specks of a photo's noise are no writing.
    const PixPtr marks(inkPart ? pixSelectBySize(inkPart.get(), 3, 3, 8, L_SELECT_IF_EITHER,
                                                 L_SELECT_IF_GTE, nullptr)
                               : nullptr);
    l_int32 dark = 0;
    if (!marks || pixCountPixels(marks.get(), &dark, nullptr) != 0) {
        return false;
    }
    if (dark < std::max(p.textHeight, 8)) {
        return true;
    }
    const PixPtr part(pixClipRectangle(clean, box.get(), nullptr));
    // White around the text, as the engine finds it on a page.
    constexpr int kMargin = 10;
    constexpr int kCellTextHeight = 36;
    // Small print is read larger: the engine reads a cell's few characters best near the
    // height it reads a page at. One line's height is its dark rows'; for more lines, the
    // characters' height measured on the whole picture.
    const InkRows rows = RowsOf(marks.get());
    const int lineHeight = rows.bands <= 1 ? rows.extent : p.textHeight;
    const float larger =
        lineHeight > 0 && lineHeight < kCellTextHeight
            ? std::min(2.0f, static_cast<float>(kCellTextHeight) / static_cast<float>(lineHeight))
            : 1.0f;
    const PixPtr sized(part && larger != 1.0f ? pixScaleGrayLI(part.get(), larger, larger)
                       : part                 ? pixClone(part.get())
                                              : nullptr);
    const PixPtr framed(sized ? pixAddBorder(sized.get(), kMargin, 255) : nullptr);
    if (!framed) {
        return false;
    }
    engine.SetPageSegMode(rows.bands <= 1 ? tesseract::PSM_SINGLE_LINE
                                          : tesseract::PSM_SINGLE_BLOCK);
    engine.SetImage(framed.get());
    engine.SetSourceResolution(p.resolution);
    if (engine.Recognize(nullptr) != 0) {
        return false;
    }
    PageText read;
    ReadLines(engine, read, 1 / (p.scale * larger));
    // The frame's corner, in the picture's pixels.
    const auto origin = [&](int side) {
        return static_cast<int>(std::lround(
            (static_cast<float>(side) - static_cast<float>(kMargin) / larger) / p.scale));
    };
    MoveBoxes(read, origin(inside.left), origin(inside.top));
    cell.lines = std::move(read.lines);
    cell.lineTexts = std::move(read.lineTexts);
    return true;
}

// Ruled tables: each cell read on its own with the rules painted out, so that no rule is
// taken for a character and no text runs from one cell into the next; then the text around
// the tables, read with the tables painted out. false when the engine or Leptonica fails.
bool ReadTables(EnginePool& pool, Pictures& p, const RecognitionJob& job, PageText& page) {
    // The rules are found at the work picture's own size.
    const Thresholded& measured = Measured(p);
    const PixPtr binary = measured.factor == 1 && measured.binary
                              ? PixPtr(pixClone(measured.binary.get()))
                              : Binarized(p.work.get());
    if (!binary) {
        return false;
    }
    const TableRules rules = FindTableRules(binary.get(), p.textHeight);
    if (!rules.rules) {
        return false;
    }
    if (rules.tables.empty()) {
        return true;
    }
    // A little wider than found: a rule's blurred edge would still be read as a stroke.
    const PixPtr wide(pixDilateBrick(nullptr, rules.rules.get(), 5, 5));
    const PixPtr clean(pixCopy(nullptr, p.work.get()));
    const PixPtr ink(wide ? pixSubtract(nullptr, binary.get(), wide.get()) : nullptr);
    if (!wide || !clean || !ink || pixPaintThroughMask(clean.get(), wide.get(), 0, 0, 255) != 0) {
        return false;
    }
    const auto back = [&p](int v) {
        return static_cast<int>(std::lround(static_cast<float>(v) / p.scale));
    };
    const auto toPicture = [&back](int left, int top, int right, int bottom) {
        return Box{back(left), back(top), back(right) - back(left), back(bottom) - back(top)};
    };
    auto engine = pool.Acquire(job.tessLanguage);
    const tesseract::PageSegMode usual = engine->GetPageSegMode();
    // Otsu over a cell: Sauvola's window breaks the strokes of a short text in a small area.
    engine->SetVariable("thresholding_method", "0");
    bool ok = true;
    for (const RuledTable& found : rules.tables) {
        const Box& b = found.box;
        const Grid& g = found.grid;
        const auto x = [&](int i) { return b.left + g.xs[static_cast<std::size_t>(i)]; };
        const auto y = [&](int i) { return b.top + g.ys[static_cast<std::size_t>(i)]; };
        Table table;
        table.box = toPicture(b.left, b.top, b.left + b.width, b.top + b.height);
        const int inset = g.thickness / 2 + 2;
        for (const GridCell& gc : g.cells) {
            const int left = x(gc.column), right = x(gc.column + gc.columnSpan);
            const int top = y(gc.row), bottom = y(gc.row + gc.rowSpan);
            TableCell cell;
            cell.row = gc.row;
            cell.column = gc.column;
            cell.rowSpan = gc.rowSpan;
            cell.columnSpan = gc.columnSpan;
            cell.box = toPicture(left, top, right, bottom);
            ok = ReadCell(
                *engine, p, clean.get(), ink.get(),
                Box{left + inset, top + inset, right - left - 2 * inset, bottom - top - 2 * inset},
                cell);
            if (!ok) {
                break;
            }
            table.cells.push_back(std::move(cell));
        }
        if (!ok) {
            break;
        }
        page.tables.push_back(std::move(table));
    }
    engine->SetPageSegMode(usual);
    engine->SetVariable("thresholding_method", "2");
    if (!ok) {
        return false;
    }
    const PixPtr around(pixCopy(nullptr, p.work.get()));
    if (!around) {
        return false;
    }
    for (const RuledTable& found : rules.tables) {
        const std::unique_ptr<BOX, BoxDeleter> box(
            boxCreate(found.box.left, found.box.top, found.box.width, found.box.height));
        pixSetInRect(around.get(), box.get());
    }
    return ReadWhole(*engine, around.get(), p, page);
}

}  // namespace

TesseractRecognizer::TesseractRecognizer(std::string tessdata) : pool_(std::move(tessdata)) {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

bool TesseractRecognizer::HasLanguage(const std::string& tessLanguage) const {
    return pool_.HasLanguage(tessLanguage);
}

void TesseractRecognizer::Warm(const std::string& language) {
    pool_.Acquire(language);
}

std::variant<PageText, ErrorCode> TesseractRecognizer::Recognize(const std::string& picture,
                                                                 const RecognitionJob& job) {
    auto decoded = DecodePicture(picture);
    if (const auto* code = std::get_if<ErrorCode>(&decoded)) {
        return *code;
    }
    OneThreadPerRecognition();
    Pictures p;
    p.picture = std::move(std::get<PixPtr>(decoded));
    if (!PrepareWork(p, ReadsFreeText(job))) {
        return ErrorCode::Internal;
    }

    PageText page;
    if (job.detectDirection) {
        page.direction = SetUpright(pool_, p);
    }
    if (!job.sparse) {
        Straighten(p, job.keepPixels || job.lineRegions);
    } else if (!PrepareCard(p)) {
        return ErrorCode::Internal;
    }

    if (job.readCodes) {
        page.codes = ReadCodes(p.picture.get());
    }
    if (job.keepPixels) {
        page.pixels = RgbOf(p.picture.get());
    }
    if (!job.readText) {
        return page;
    }
    if (job.findTables) {
        if (!ReadTables(pool_, p, job, page)) {
            return ErrorCode::Internal;
        }
        return page;
    }
    if (!ReadText(pool_, p, job, page)) {
        return ErrorCode::Internal;
    }
    return page;
}

}  // namespace standin
