/*
 * Two openings of the binary picture keep its long horizontal and long vertical runs apart; joined
 * by OR, they fall into connected sets. A set large enough is cut out of both pictures as masks,
 * and FindGrid decides whether it is a table. Rules stays null if a step up to the OR fails, which
 * ReadTables takes for failure, while rules without tables means there is none to read.
 */
#include "standin/engine/TableRules.h"

#include <algorithm>
#include <memory>

namespace standin {
namespace {

// The part of a 1-bit picture inside box, one byte a pixel.
Mask MaskOf(Pix* pix, const Box& box) {
    // Box must lie inside pix, since nothing is clipped here. The mask is row after row without
    // padding, whereas pix pads its lines to 32-bit words, hence wpl.
    Mask mask;
    mask.width = box.width;
    mask.height = box.height;
    mask.on.resize(static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height));
    const l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    std::size_t at = 0;
    for (int y = box.top; y < box.top + box.height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = box.left; x < box.left + box.width; ++x) {
            mask.on[at++] = static_cast<std::uint8_t>(l_getDataBit(line, x));
        }
    }
    return mask;
}

}  // namespace

TableRules FindTableRules(Pix* binary, int textHeight) {
    TableRules found;
    const int width = pixGetWidth(binary);
    const int height = pixGetHeight(binary);
    // Longer than any character's stroke, shorter than the side of most cells.
    const int across = std::max({width / 20, 2 * textHeight, 15});
    // With a height of 1000 and text 30 high this is max(50, 60, 15) = 60; with the text height
    // unknown (0), 50.
    const int down = std::max({height / 20, 2 * textHeight, 15});
    const PixPtr horizontal(pixOpenBrick(nullptr, binary, across, 1));
    const PixPtr vertical(pixOpenBrick(nullptr, binary, 1, down));
    if (!horizontal || !vertical) {
        return found;
    }
    found.rules.reset(pixOr(nullptr, horizontal.get(), vertical.get()));
    if (!found.rules) {
        return found;
    }
    const BoxaPtr sets(pixConnCompBB(found.rules.get(), 8));
    if (!sets) {
        return found;
    }
    for (int i = 0; i < boxaGetCount(sets.get()); ++i) {
        Box box;
        boxaGetBoxGeometry(sets.get(), i, &box.left, &box.top, &box.width, &box.height);
        // An underline 300 wide and 3 high on a picture 1000 wide passes the first test but fails
        // the second.
        if (box.width * 10 < width || box.height < down) {
            continue;
        }
        // The cut takes whatever rules lie inside box, even those of another set.
        auto grid = FindGrid(MaskOf(horizontal.get(), box), MaskOf(vertical.get(), box));
        if (grid) {
            found.tables.push_back({box, std::move(*grid)});
        }
    }
    std::sort(found.tables.begin(), found.tables.end(),
              [](const RuledTable& a, const RuledTable& b) { return a.box.top < b.box.top; });
    return found;
}

}  // namespace standin
