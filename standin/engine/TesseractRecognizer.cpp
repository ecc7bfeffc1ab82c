#include "standin/engine/TesseractRecognizer.h"

#include <dlfcn.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string_view>

#include "standin/engine/Codes.h"
#include "standin/engine/Picture.h"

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

Box BoxAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    it.BoundingBox(level, &left, &top, &right, &bottom);
    return Box{left, top, right - left, bottom - top};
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

void ReadLines(tesseract::TessBaseAPI& api, PageText& page) {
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
            if (!text) {
                continue;
            }
            Glyph g;
            g.text = text.get();
            g.box = BoxAt(*it, tesseract::RIL_SYMBOL);
            g.confidence = std::clamp(it->Confidence(tesseract::RIL_SYMBOL) / 100.0f, 0.0f, 1.0f);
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
    PixPtr pix = std::move(std::get<PixPtr>(decoded));
    OneThreadPerRecognition();

    PageText page;
    if (job.detectDirection) {
        auto osd = pool_.Acquire("osd");
        osd->SetImage(pix.get());
        int degrees = 0;
        float orientConf = 0, scriptConf = 0;
        const char* script = nullptr;
        if (osd->DetectOrientationScript(&degrees, &orientConf, &script, &scriptConf)) {
            page.direction = DirectionFromDegrees(degrees);
        }
        if (page.direction > 0) {
            // Set upright: pixRotateOrth turns clockwise in quarter turns.
            PixPtr upright(pixRotateOrth(pix.get(), (4 - degrees / 90) % 4));
            if (upright) {
                pix = std::move(upright);
            }
        }
    }

    if (job.sparse) {
        // A card photographed a few degrees askew loses its short labels otherwise.
        PixPtr straight(pixDeskew(pix.get(), 0));
        if (straight) {
            pix = std::move(straight);
        }
    }
    if (job.readCodes) {
        page.codes = ReadCodes(pix.get());
    }
    if (job.keepPixels) {
        page.pixels = RgbOf(pix.get());
    }
    if (!job.readText) {
        return page;
    }
    auto engine = pool_.Acquire(job.tessLanguage);
    // The engine goes back to the pool as it came: the next request may want blocks.
    const tesseract::PageSegMode usual = engine->GetPageSegMode();
    engine->SetPageSegMode(job.sparse ? tesseract::PSM_SPARSE_TEXT : usual);
    bool ok = true;
    const auto read = [&](Pix* picture) {
        engine->SetImage(picture);
        ok = ok && engine->Recognize(nullptr) == 0;
        if (ok) {
            ReadLines(*engine, page);
        }
    };
    read(pix.get());
    if (job.alsoInverted && ok) {
        const PixPtr inverted(pixInvert(nullptr, pix.get()));
        if (inverted) {
            read(inverted.get());
        }
    }
    if (job.lineRegions && ok) {
        const Pixels pixels = page.pixels.width > 0 ? page.pixels : RgbOf(pix.get());
        auto lineEngine = pool_.Acquire(job.tessLanguage);
        const tesseract::PageSegMode lineUsual = lineEngine->GetPageSegMode();
        lineEngine->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        for (const Box& region : job.lineRegions(pixels)) {
            for (const int height : kRegionHeights) {
                float scale = 1;
                const PixPtr line = DarkTextOn(pix.get(), pixels, region, height, scale);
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
                for (auto& glyphs : read.lines) {
                    for (Glyph& g : glyphs) {
                        g.box = Box{region.left + static_cast<int>(g.box.left / scale),
                                    region.top + static_cast<int>(g.box.top / scale),
                                    static_cast<int>(g.box.width / scale),
                                    static_cast<int>(g.box.height / scale)};
                    }
                }
                const bool accepted =
                    !job.acceptLine ||
                    std::any_of(read.lines.begin(), read.lines.end(), job.acceptLine);
                if (accepted || height == kRegionHeights.back()) {
                    page.lines.insert(page.lines.end(), read.lines.begin(), read.lines.end());
                    page.lineTexts.insert(page.lineTexts.end(), read.lineTexts.begin(),
                                          read.lineTexts.end());
                }
                if (accepted) {
                    break;
                }
            }
        }
        lineEngine->SetPageSegMode(lineUsual);
    }
    engine->SetPageSegMode(usual);
    if (!ok) {
        return ErrorCode::Internal;
    }
    return page;
}

}  // namespace standin
