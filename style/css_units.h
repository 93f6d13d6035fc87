// The one table of CSS length units, for both query parsers: what a unit is worth in
// CSS pixels (or which viewport side it measures) and which parser takes it.
#pragma once

#include <string_view>

namespace tolvrek::style_detail {

struct TCssLengthUnit {
    std::u16string_view Name;  // lower case
    double PxFactor;           // px per unit; 0 for a viewport or container unit
    int View;                  // -1, or 0 width, 1 height, 2 min, 3 max
    bool InMediaQueries;
    bool InContainerQueries;
};

inline constexpr TCssLengthUnit kCssLengthUnits[] = {
    {u"px", 1, -1, true, true},         {u"pt", 96.0 / 72, -1, true, true},
    {u"pc", 16, -1, true, true},        {u"in", 96, -1, true, true},
    {u"cm", 96 / 2.54, -1, true, true}, {u"mm", 96 / 25.4, -1, true, true},
    {u"q", 96 / 101.6, -1, true, true}, {u"em", 16, -1, true, true},
    {u"rem", 16, -1, true, true},       {u"ch", 0, -1, false, true},
    {u"ex", 0, -1, false, true},        {u"vw", 0, 0, true, true},
    {u"vi", 0, 0, true, true},          {u"vh", 0, 1, true, true},
    {u"vb", 0, 1, true, true},          {u"vmin", 0, 2, true, true},
    {u"vmax", 0, 3, true, true},        {u"cqw", 0, 0, true, false},
    {u"cqi", 0, 0, true, false},        {u"cqh", 0, 1, true, false},
    {u"cqb", 0, 1, true, false},        {u"cqmin", 0, 2, true, false},
    {u"cqmax", 0, 3, true, false},
};

// The entry of a lower-case unit; the dynamic, large and small viewport units
// ("dvh", "lvw", "svmin", ...) are their plain viewport unit. nullptr for no unit.
inline const TCssLengthUnit* FindCssLengthUnit(std::u16string_view unit) {
    if (unit.size() >= 3 && (unit[0] == u'd' || unit[0] == u'l' || unit[0] == u's') &&
        unit[1] == u'v')
        unit.remove_prefix(1);
    for (const TCssLengthUnit& entry : kCssLengthUnits)
        if (entry.Name == unit) return &entry;
    return nullptr;
}

}  // namespace tolvrek::style_detail
