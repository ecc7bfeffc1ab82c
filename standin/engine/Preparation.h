#pragma once
// Pictures as phones and shrinking tools make them, prepared for the engine: the size the
// text has on the picture is measured (a declared resolution says nothing about it: phones
// write 72 dpi whatever they photograph), the picture is scaled so that text lands near the
// engine's best size, and a small skew is found on a locally thresholded copy (Sauvola), so
// that uneven light does not turn a corner of the page black.

#include <vector>

#include "standin/api/Recognition.h"
#include "standin/engine/Picture.h"

namespace standin {

// A grey picture as the measures below read it: a copy at most 2 MP large (factor times
// smaller than the picture) and that copy thresholded with Binarized. The threshold is the
// costly part of every measure, so one is made per picture and shared by them all.
struct Thresholded {
    PixPtr grey;
    PixPtr binary;  // null when Leptonica failed: every measure then finds nothing
    int factor = 1;
};
Thresholded Threshold(Pix* grey);

// Typical height in pixels of the characters of the picture t was made from: the upper
// quartile of the heights of the dark components shaped like characters, parts of them
// joined. 0 when there are too few to tell.
int TypicalTextHeight(const Thresholded& t);

// Work pixels per picture pixel: large text is brought down near the engine's best size
// (so that a photo from a 12 MP camera costs no more than it must), tiny text up, and a
// very large picture down whatever its text.
float WorkScale(int textHeight, int width, int height);

// The resolution to give the engine for text textHeight pixels high, as if the picture were
// a page scanned at that resolution; 300 when the height is unknown.
int ResolutionFor(int textHeight);

// The turn in degrees (clockwise positive) that sets the text lines of the picture t was
// made from straight, as far as 10° either way; 0 when none is found surely.
float SkewOf(const Thresholded& t);

// pix turned by degrees clockwise about its centre, same size, white brought in.
PixPtr Turned(Pix* pix, float degrees);

// The areas of grey (8-bit) whose ground is darker than their text (white on dark, on a
// coloured banner): dark areas mostly filled and several characters large, as boxes in
// grey's pixels. Found on a small copy, so that they cost little on any picture.
std::vector<Box> DarkGrounds(Pix* grey);

// Inverts grey (8-bit) inside each box, so that light text there becomes dark text.
void InvertIn(Pix* grey, const std::vector<Box>& boxes);

// The bands of rows of the picture t was made from that hold ink shaped like characters,
// each as the box of its characters in the picture's pixels, top to bottom: where text
// plainly is.
std::vector<Box> TextRows(const Thresholded& t);

// grey (8-bit) thresholded with Sauvola's local threshold: 1 for dark.
PixPtr Binarized(Pix* grey);

}  // namespace standin
