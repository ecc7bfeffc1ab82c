/*
 * Searches each line for whole words that together make 17 VIN characters and pass the check.
 * FindVin groups the glyphs into words using VinChar, tries runs of adjoining words, and hands the
 * normalised text to VinValid, which computes the check digit from Transliterated. The first run
 * that passes is returned.
 */
#include "standin/readings/Vin.h"

namespace standin {
namespace {

// The VIN character that a glyph stands for, or 0.
char VinChar(const std::string& s) {
    // Only single-byte texts pass, so a character outside ASCII ends a word in FindVin.
    if (s.size() != 1) {
        return 0;
    }
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    c = c == 'I' ? '1' : (c == 'O' || c == 'Q') ? '0' : c;
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : 0;
}

// The value of a VIN character in the check sum, or -1 for one that cannot occur. Lower case is
// not accepted, so callers must convert first.
int Transliterated(char c) {
    static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPRSTUVWXYZ";
    static constexpr int kValues[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4,
                                      5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const std::size_t at = kLetters.find(c);
    return at == std::string_view::npos ? -1 : kValues[at];
}

}  // namespace

bool VinValid(std::string_view vin) {
    // Position 9, the check digit itself, weighs 0 and does not affect the sum.
    static constexpr int kWeights[17] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    if (vin.size() != 17) {
        return false;
    }
    int sum = 0;
    for (std::size_t i = 0; i < vin.size(); ++i) {
        const int v = Transliterated(vin[i]);
        if (v < 0) {
            return false;
        }
        sum += v * kWeights[i];
    }
    // Placed after the loop, so that VINs without a check digit still have their characters
    // verified.
    if (vin[0] < '1' || vin[0] > '5') {
        return true;
    }
    // Seventeen times '1' sums to 89, and 89 % 11 is 1, which matches the '1' at position 9. A
    // remainder of 10 is written X.
    const int check = sum % 11;
    return vin[8] == (check == 10 ? 'X' : static_cast<char>('0' + check));
}

std::optional<Line> FindVin(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        // Words of VIN characters: [first, last) glyph ranges, and whether each one
        // touches the next (no other glyph between them).
        struct Word {
            std::size_t first, last;
            bool joinsNext;
        };
        std::vector<Word> words;
        for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
            const Glyph& g = line.glyphs[i];
            if (VinChar(g.text) == 0) {
                if (!words.empty()) {
                    words.back().joinsNext = false;
                }
                continue;
            }
            // A new word also begins after a skipped glyph, even if the engine marked no word
            // start there.
            if (words.empty() || g.wordStart || words.back().last != i) {
                words.push_back({i, i + 1, true});
            } else {
                words.back().last = i + 1;
            }
        }
        for (std::size_t w = 0; w < words.size(); ++w) {
            std::size_t length = 0;
            for (std::size_t e = w; e < words.size(); ++e) {
                length += words[e].last - words[e].first;
                // Words are never cut: 9 and 8 characters make a candidate, 10 and 8 do not.
                if (length > 17) {
                    break;
                }
                if (length == 17) {
                    Line vin = Slice(line, words[w].first, words[e].last);
                    std::string text;
                    for (const Glyph& g : vin.glyphs) {
                        text += VinChar(g.text);
                    }
                    if (VinValid(text)) {
                        vin.words = text;
                        return vin;
                    }
                    // Further words could only exceed 17, so the search resumes from the next
                    // starting word.
                    break;
                }
                if (!words[e].joinsNext) {
                    break;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace standin
