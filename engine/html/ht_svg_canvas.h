// The SVG canvas: plays recorded pages into SVG text. Fonts become classes of the
// canvas's own style text, pictures are embedded as data URLs, clips and transforms
// become nested groups.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/html/ht_records.h"

namespace tolvrek {

class THtSVGCanvas : public IHtRecordSink {
  public:
    // Name-value pairs of elements, each with the element's box in page pixels. The
    // first drawing inside the box carries the pair as an attribute (name="value"),
    // so a reader of the SVG can find what the element drew.
    struct TNamedBox {
        std::string Name, Value;
        THtRect Box;
        bool Written = false;
    };
    std::vector<TNamedBox> Values;

    // The SVG elements of the records (no enclosing svg element). Values' boxes are
    // moved by dx, dy into the records' coordinates (document to page).
    std::string Body(const std::vector<THtRecord>& records, double dx = 0, double dy = 0);
    // One page as a complete svg element of the page's size.
    std::string Page(const THtPage& page, double dx = 0, double dy = 0);
    // The class rules for the fonts drawn so far.
    std::string StyleText() const;

    // The sink: each call appends the record's SVG elements to the body being written.
    void Text(const THtTextRec& r) override;
    void Picture(const THtImageRec& r) override;
    void FillPicture(const THtFillImageRec& r) override;
    void Path(const THtPathRec& r) override;
    void Ellipse(const THtEllipseRec& r) override;
    void Shadow(const THtShadowRec& r) override;
    void Fill(const THtRectRec& r) override;
    void Line(const THtLineRec& r) override;
    void Matrix(const THtMatrixRec& r) override;
    void Save() override;
    void Restore() override;
    void Clip(const THtClipRec& r) override;
    void Link(const THtLinkRec& r) override;
    void Anchor(const THtAnchorRec& r) override;

  private:
    std::string FontClass(const THtFont& font);
    std::string NextId(const char* prefix);
    std::string Marks(const THtRect& bounds);

    std::map<std::string, std::string> font_classes_;  // rule -> class name
    std::vector<std::string> font_rules_;              // in order of first use
    int next_id_ = 0;
    double mark_dx_ = 0, mark_dy_ = 0;
    std::string out_;
    // Groups opened since each save, so a restore closes exactly those.
    std::vector<int> open_{0};
};

// Text escaped for XML character data and attribute values.
std::string HtSvgEscape(std::string_view text);

}  // namespace tolvrek
