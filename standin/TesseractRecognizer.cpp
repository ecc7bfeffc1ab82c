/*
 * Turns picture bytes into lines of placed glyphs with Tesseract. Recognize decodes the picture,
 * on request has an "osd" engine judge its orientation and turns it upright, then runs the engine
 * for the job's language and walks the result symbol by symbol. Both engines come from pool_,
 * while the picture and the glyphs belong to the single call. Boxes are measured on the picture as
 * recognised, so after a turn they refer to the upright one.
 */
#include "standin/TesseractRecognizer.h"

#include <dlfcn.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "standin/Picture.h"

namespace standin {
namespace {

// Requests already run in parallel, one per worker; Tesseract's own OpenMP teams on top
// would oversubscribe the processors and make every recognition several times slower.
// No active parallel level is the run-time form of OMP_THREAD_LIMIT=1. The setting
// belongs to the calling thread, so each recognition makes it on its worker.
void OneThreadPerRecognition() {
    using SetLevels = void (*)(int);
    // Looked up once per process; null when no loaded library offers the function, and then
    // nothing is set.
    static auto* const set =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set != nullptr) {
        set(0);
    }
}

// GetUTF8Text hands over a new[] array, which plain delete must not free.
struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

// Tesseract gives edges, Box wants sizes: left 10 and right 34 become width 24.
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

std::vector<std::vector<Glyph>> ReadLines(tesseract::TessBaseAPI& api) {
    std::vector<std::vector<Glyph>> lines;
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it || it->Empty(tesseract::RIL_SYMBOL)) {
        return lines;
    }
    do {
        std::vector<Glyph> line;
        // The final-symbol test has to come before Next(RIL_SYMBOL), which would otherwise step
        // into the following line.
        do {
            if (it->Empty(tesseract::RIL_SYMBOL)) {
                // In a do-while, continue jumps to the condition, so the iterator still advances
                // past the skipped symbol.
                continue;
            }
            const std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            if (!text) {
                continue;
            }
            Glyph g;
            g.text = text.get();
            g.box = BoxAt(*it, tesseract::RIL_SYMBOL);
            // Tesseract reports percent: 87.5 becomes 0.875.
            g.confidence = std::clamp(it->Confidence(tesseract::RIL_SYMBOL) / 100.0f, 0.0f, 1.0f);
            g.wordStart = it->IsAtBeginningOf(tesseract::RIL_WORD);
            line.push_back(std::move(g));
        } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL) &&
                 it->Next(tesseract::RIL_SYMBOL));
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

}  // namespace

TesseractRecognizer::TesseractRecognizer(std::string tessdata) : pool_(std::move(tessdata)) {
    // The severity is Leptonica's process-wide setting, so the first recognizer sets it for all.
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
        // If detection fails, direction stays -1 and the picture is read as sent.
        if (osd->DetectOrientationScript(&degrees, &orientConf, &script, &scriptConf)) {
            page.direction = DirectionFromDegrees(degrees);
        }
        if (page.direction > 0) {
            // Set upright: pixRotateOrth turns clockwise in quarter turns.
            PixPtr upright(pixRotateOrth(pix.get(), (4 - degrees / 90) % 4));
            // 90 degrees gives (4 - 1) % 4 = 3 quarter turns, completing the circle. If the turn
            // fails, the picture is read unturned, with its direction still reported.
            if (upright) {
                pix = std::move(upright);
            }
        }
    }

    auto engine = pool_.Acquire(job.tessLanguage);
    engine->SetImage(pix.get());
    if (engine->Recognize(nullptr) != 0) {
        return ErrorCode::Internal;
    }
    page.lines = ReadLines(*engine);
    return page;
}

}  // namespace standin
