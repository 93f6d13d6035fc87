// Box borders as drawing records, in every border style, drawn the way Chromium draws them.
#pragma once

#include <vector>

#include "engine/html/ht_records.h"

namespace tolvrek {

enum class THtBorderStyle { None, Solid, Double, Dashed, Dotted, Groove, Ridge, Inset, Outset };

struct THtBorderSide {
    double Width = 0;
    THtBorderStyle Style = THtBorderStyle::None;
    THtColor Color = 0;
};

struct THtBorders {
    THtBorderSide Top, Right, Bottom, Left;
    // the corners' radii (only a uniform solid border is drawn rounded)
    double Rx = 0, Ry = 0;
};

// Appends the records that draw the borders of the border box `box`:
//  - solid: filled bands (one stroked rectangle when all four sides are alike);
//  - double: two bands of about a third of the width each, the gap between them;
//  - dashed: a line along each side's middle, dashes three widths long with gaps of two
//    (two and one from a width of 3), the gaps evened out so that both ends of the side
//    show a dash;
//  - dotted: dots one width across, square below a width of 3 and round from it, spaced
//    evenly from end to end;
//  - inset and outset: the colour darkened on the top and left (inset) or the bottom and
//    right (outset) and lightened on the other sides, the sides meeting on the corners'
//    diagonals; groove and ridge: an outer half inset (groove) or outset (ridge) and an
//    inner half the other way round.
// A double border thinner than 3 is solid, and so is a groove or ridge thinner than 2.
void HtBorderRecords(const THtBorders& borders, const THtRect& box, std::vector<THtRecord>& out);

// The colours Chromium gives the sides of an inset or outset border of this colour.
THtColor HtBorderDarker(THtColor c);
THtColor HtBorderLighter(THtColor c);

}  // namespace tolvrek
