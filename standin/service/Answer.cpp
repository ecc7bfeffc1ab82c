/*
 * Turns what was read from a page into the JSON text of an answer, and a request into the job that
 * says what to read. JobFor and KindAnswer both go by the request's shape and must agree: the
 * codes, tables or pixels an answer uses are those the job asked for. Most shapes build lines from
 * the page, hand them to their own reader and write the result, while plain text and VINs end in
 * TextAnswer. Each answer is written front to back into a JsonWriter of its own, so the order of
 * calls is the order of the keys and calls share no state.
 */
#include "standin/service/Answer.h"

#include <algorithm>

#include "standin/readings/BankCard.h"
#include "standin/readings/IdCard.h"
#include "standin/readings/LicensePlate.h"
#include "standin/readings/Tables.h"
#include "standin/readings/Vin.h"
#include "standin/service/JsonWriter.h"

namespace standin {
namespace {

// Writes only the value: the caller must have written its key just before. The same holds for the
// other helpers here that write a box, corners or a probability.
void WriteBox(JsonWriter& w, const Box& b) {
    w.BeginObject();
    w.Key("left").Int(b.left);
    w.Key("top").Int(b.top);
    w.Key("width").Int(b.width);
    w.Key("height").Int(b.height);
    w.EndObject();
}

// Corners run clockwise on the page from the top left, with right and bottom one past the box's
// last pixel. Left 10, top 20, width 30, height 5 gives (10,20), (40,20), (40,25), (10,25).
void WriteVertexes(JsonWriter& w, const Box& b) {
    const int right = b.left + b.width;
    const int bottom = b.top + b.height;
    const int xs[4] = {b.left, right, right, b.left};
    const int ys[4] = {b.top, b.top, bottom, bottom};
    w.BeginArray();
    for (int i = 0; i < 4; ++i) {
        w.BeginObject().Key("x").Int(xs[i]).Key("y").Int(ys[i]).EndObject();
    }
    w.EndArray();
}

void WriteProbability(JsonWriter& w, const std::vector<Glyph>& glyphs) {
    // Without characters there is nothing to divide by, and min would stay at its starting 1, so
    // all three figures are written as 0.
    if (glyphs.empty()) {
        w.BeginObject().Key("average").Number(0).Key("min").Number(0);
        w.Key("variance").Number(0).EndObject();
        return;
    }
    double sum = 0;
    double min = 1;
    for (const Glyph& g : glyphs) {
        sum += g.confidence;
        min = std::min<double>(min, g.confidence);
    }
    const double average = sum / static_cast<double>(glyphs.size());
    // Divided by the count itself, not the count less one, so a single character gives 0.
    // Confidences 0.9 and 0.7 give average 0.8, min 0.7 and variance 0.01.
    double variance = 0;
    for (const Glyph& g : glyphs) {
        variance += (g.confidence - average) * (g.confidence - average);
    }
    variance /= static_cast<double>(glyphs.size());
    w.BeginObject();
    w.Key("average").Number(average);
    w.Key("min").Number(min);
    w.Key("variance").Number(variance);
    w.EndObject();
}

// Empty input gives 0 instead of a division by zero.
double Average(const std::vector<Glyph>& glyphs) {
    double sum = 0;
    for (const Glyph& g : glyphs) {
        sum += g.confidence;
    }
    return glyphs.empty() ? 0 : sum / static_cast<double>(glyphs.size());
}

// Leaves the outer object open: the caller adds its own keys and must close it with a last
// EndObject before Take.
void BeginAnswer(JsonWriter& w, std::uint64_t logId, const RecognitionRequest& req, int direction) {
    w.BeginObject();
    w.Key("log_id").UInt(logId);
    if (req.detectDirection) {
        w.Key("direction").Int(direction);
    }
}

// Lines are merged into rows before the reader sees them, and idCardBack chooses which side it
// reads.
std::string IdCardAnswer(std::uint64_t logId, const RecognitionRequest& req, const PageText& page) {
    const IdCardReading reading = ReadIdCard(MergeRows(BuildLines(page, false)), req.idCardBack);
    JsonWriter w;
    BeginAnswer(w, logId, req, page.direction);
    w.Key("words_result_num").Int(static_cast<std::int64_t>(reading.fields.size()));
    w.Key("image_status").String(reading.imageStatus);
    if (req.detectRisk) {
        w.Key("risk_type").String("normal");
    }
    // Written for the front only: 1 when the reading found the number valid, otherwise 0.
    if (!req.idCardBack) {
        w.Key("idcard_number_type").Int(reading.numberValid ? 1 : 0);
    }
    w.Key("words_result").BeginObject();
    // Fields are keyed by name, so words_result is an object here, where TextAnswer writes an
    // array.
    for (const auto& [name, value] : reading.fields) {
        w.Key(name).BeginObject();
        w.Key("location");
        WriteBox(w, value.box);
        w.Key("words").String(value.words);
        if (req.vertexes) {
            w.Key("vertexes_location");
            WriteVertexes(w, value.box);
        }
        if (req.probability) {
            w.Key("probability");
            WriteProbability(w, value.glyphs);
        }
        w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    return w.Take();
}

std::string BankCardAnswer(std::uint64_t logId, const RecognitionRequest& req,
                           const PageText& page) {
    const BankCardReading reading = ReadBankCard(BuildLines(page, false));
    JsonWriter w;
    BeginAnswer(w, logId, req, page.direction);
    w.Key("result").BeginObject();
    w.Key("bank_card_number").String(reading.number);
    w.Key("valid_date").String(reading.validDate);
    w.Key("bank_card_type").Int(reading.type);
    w.Key("bank_name").String(reading.bankName);
    w.Key("holder_name").String("");
    w.EndObject();
    w.EndObject();
    return w.Take();
}

// The probability here is a plain array with one confidence per character, not the average, min
// and variance that WriteProbability writes.
void WritePlate(JsonWriter& w, const Plate& plate) {
    w.BeginObject();
    w.Key("color").String(plate.color);
    w.Key("number").String(plate.number);
    w.Key("probability").BeginArray();
    for (const Glyph& g : plate.chars.glyphs) {
        w.Number(g.confidence);
    }
    w.EndArray();
    w.Key("vertexes_location");
    WriteVertexes(w, plate.outline);
    w.EndObject();
}

std::variant<std::string, ErrorCode> PlateAnswer(std::uint64_t logId, const RecognitionRequest& req,
                                                 const PageText& page) {
    std::vector<Plate> plates = FindPlates(BuildLines(page, false));
    // A page without a plate is an error, not an empty answer. Returning here also keeps
    // max_element below from yielding the end iterator, which must not be dereferenced.
    if (plates.empty()) {
        return ErrorCode::TargetDetect;
    }
    for (Plate& plate : plates) {
        // Works on the page's pixels, which JobFor asks to keep for this shape alone.
        MeasurePlate(page.pixels, plate);
    }
    JsonWriter w;
    BeginAnswer(w, logId, req, page.direction);
    w.Key("words_result");
    // The request decides the type of words_result: an array of plates, even for one, or a single
    // plate object.
    if (req.multiDetect) {
        w.BeginArray();
        for (const Plate& plate : plates) {
            WritePlate(w, plate);
        }
        w.EndArray();
    } else {
        // One plate asked for: the one read most surely.
        WritePlate(
            w, *std::max_element(plates.begin(), plates.end(), [](const Plate& a, const Plate& b) {
                // Averages are compared, not sums, so length gives no advantage: seven characters
                // at 0.9 beat eight at 0.8. On a tie max_element keeps the earlier plate.
                return Average(a.chars.glyphs) < Average(b.chars.glyphs);
            }));
    }
    w.EndObject();
    return w.Take();
}

// Finding no code is no error here: the count is 0 and the array empty.
std::string CodesAnswer(std::uint64_t logId, const RecognitionRequest& req, const PageText& page) {
    JsonWriter w;
    BeginAnswer(w, logId, req, page.direction);
    w.Key("codes_result_num").Int(static_cast<std::int64_t>(page.codes.size()));
    w.Key("codes_result").BeginArray();
    for (const Code& code : page.codes) {
        w.BeginObject().Key("type").String(code.type);
        // The text is wrapped in an array of one element, so a client reads it as a list.
        w.Key("text").BeginArray().String(code.text).EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

// A line or a cell of a table answer: its text, how surely it was read (the average of its
// characters), its corners.
void WriteTablePiece(JsonWriter& w, const std::string& words, const std::vector<Glyph>& glyphs,
                     const Box& box) {
    w.Key("words").String(words);
    w.Key("probability").Number(Average(glyphs));
    w.Key("vertexes_location");
    WriteVertexes(w, box);
}

// No lines give an empty array, so a table's header and footer keys are present even when nothing
// surrounds it.
void WriteTableLines(JsonWriter& w, const std::vector<Line>& lines) {
    w.BeginArray();
    for (const Line& line : lines) {
        w.BeginObject();
        WriteTablePiece(w, line.words, line.glyphs, line.box);
        w.EndObject();
    }
    w.EndArray();
}

std::string FormAnswer(std::uint64_t logId, const RecognitionRequest& req, const PageText& page) {
    // Outlines are collected in the order of page.tables, because the loop below uses one index
    // for both a table and its entry in around.
    std::vector<Box> outlines;
    for (const Table& table : page.tables) {
        outlines.push_back(table.box);
    }
    const std::vector<AroundTable> around = LinesAround(outlines, BuildLines(page, false));
    JsonWriter w;
    BeginAnswer(w, logId, req, page.direction);
    w.Key("forms_result_num").Int(static_cast<std::int64_t>(page.tables.size()));
    w.Key("forms_result").BeginArray();
    for (std::size_t t = 0; t < page.tables.size(); ++t) {
        const Table& table = page.tables[t];
        w.BeginObject();
        w.Key("header");
        WriteTableLines(w, around[t].header);
        w.Key("body").BeginArray();
        for (const TableCell& cell : table.cells) {
            // A cell carries its own recognized lines. Putting them in a temporary PageText lets
            // BuildLines treat them as it does a whole page.
            PageText text;
            text.lines = cell.lines;
            text.lineTexts = cell.lineTexts;
            const std::vector<Line> lines = BuildLines(text, false);
            // Characters of all the cell's lines are pooled, so each counts equally: one at 0.5 on
            // the first line and three at 0.9 on the second give 0.8, not the 0.7 of averaging the
            // lines.
            std::vector<Glyph> glyphs;
            for (const Line& line : lines) {
                glyphs.insert(glyphs.end(), line.glyphs.begin(), line.glyphs.end());
            }
            w.BeginObject();
            w.Key("row").Int(cell.row);
            w.Key("column").Int(cell.column);
            WriteTablePiece(w, CellWords(lines), glyphs, cell.box);
            w.EndObject();
        }
        w.EndArray();
        w.Key("footer");
        WriteTableLines(w, around[t].footer);
        w.Key("vertexes_location");
        WriteVertexes(w, table.box);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

}  // namespace

// req.kind is dereferenced unchecked, so the request must already have its kind. Settings not
// assigned here keep the defaults of RecognitionJob.
RecognitionJob JobFor(const RecognitionRequest& req) {
    RecognitionJob job;
    job.tessLanguage = req.tessLanguage;
    job.detectDirection = req.detectDirection;
    // Text and codes exclude each other: a codes request skips reading text, and every other shape
    // skips the search for codes.
    job.readText = req.kind->shape != Shape::Codes;
    job.readCodes = req.kind->shape == Shape::Codes;
    job.keepPixels = req.kind->shape == Shape::LicensePlate;
    job.sparse = req.kind->shape == Shape::IdCard;
    job.findTables = req.kind->shape == Shape::Form;
    if (req.kind->shape == Shape::LicensePlate) {
        // These are passed as functions for the recognition to call, which keeps knowledge of
        // plates out of the job's plain settings.
        job.lineRegions = PlateRegions;
        job.acceptLine = HoldsPlate;
    }
    if (req.kind->shape == Shape::BankCard) {
        // Cards print their kind in Chinese (储蓄卡, 信用卡), often small.
        job.rereadRegions = CardTypeRegions;
        // Set apart from tessLanguage, so the second reading uses this language whatever the
        // request chose.
        job.rereadLanguage = "chi_sim";
    }
    return job;
}

// Only the plate branch can return an ErrorCode of its own; the others always produce an answer
// text.
std::variant<std::string, ErrorCode> KindAnswer(std::uint64_t logId, const RecognitionRequest& req,
                                                const PageText& page) {
    switch (req.kind->shape) {
        case Shape::IdCard:
            return IdCardAnswer(logId, req, page);
        case Shape::BankCard:
            return BankCardAnswer(logId, req, page);
        case Shape::LicensePlate:
            return PlateAnswer(logId, req, page);
        case Shape::Codes:
            return CodesAnswer(logId, req, page);
        case Shape::Vin: {
            // A page without a VIN yields an empty list, hence a normal answer with
            // words_result_num 0. A VIN found is written as a single line.
            const auto vin = FindVin(BuildLines(page, false));
            return TextAnswer(logId, req, vin ? std::vector<Line>{*vin} : std::vector<Line>{},
                              page.direction);
        }
        case Shape::Form:
            return FormAnswer(logId, req, page);
        case Shape::Lines:
        case Shape::LinesWithPlace:
            break;
    }
    // The one place where digitsOnly takes effect: the other shapes build their lines with false.
    return TextAnswer(logId, req, BuildLines(page, req.digitsOnly), page.direction);
}

std::string ErrorAnswer(std::uint64_t logId, ErrorCode code) {
    JsonWriter w;
    w.BeginObject();
    w.Key("log_id").UInt(logId);
    // The enumerator's numeric value goes to the client, so renumbering ErrorCode changes the
    // answers.
    w.Key("error_code").Int(static_cast<int>(code));
    w.Key("error_msg").String(ErrorMessage(code));
    w.EndObject();
    return w.Take();
}

std::string TextAnswer(std::uint64_t logId, const RecognitionRequest& req,
                       const std::vector<Line>& lines, int direction) {
    // Only the plain Lines shape omits each line's location; LinesWithPlace and VIN answers carry
    // it. Corners and character boxes depend on the request's own flags instead.
    const bool placed = req.kind->shape != Shape::Lines;
    JsonWriter w;
    w.BeginObject();
    w.Key("log_id").UInt(logId);
    if (req.detectDirection) {
        w.Key("direction").Int(direction);
    }
    if (req.detectLanguage) {
        // Judged once over all the lines together, not line by line.
        w.Key("language").Int(DetectLanguage(lines));
    }
    w.Key("words_result_num").Int(static_cast<std::int64_t>(lines.size()));
    w.Key("words_result").BeginArray();
    for (const Line& line : lines) {
        w.BeginObject();
        if (placed) {
            w.Key("location");
            WriteBox(w, line.box);
        }
        w.Key("words").String(line.words);
        if (req.smallGranularity) {
            w.Key("chars").BeginArray();
            // Each character gets its box here even when placed is false and the line itself has
            // none.
            for (const Glyph& g : line.glyphs) {
                w.BeginObject().Key("char").String(g.text).Key("location");
                WriteBox(w, g.box);
                w.EndObject();
            }
            w.EndArray();
        }
        if (req.vertexes) {
            w.Key("vertexes_location");
            WriteVertexes(w, line.box);
        }
        if (req.probability) {
            w.Key("probability");
            WriteProbability(w, line.glyphs);
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

}  // namespace standin
