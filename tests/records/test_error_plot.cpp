// The report's plot read back from its SVG: labels apart, both series drawn
// where their points are, as left over as found, the legend in the series'
// colours and the band labelled; on records with large and with tiny errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "MakeRecord.h"
#include "Report.h"

using namespace rqrecords;

namespace {

// An element of the SVG: its name, attributes, text and place in the order.
struct TElement {
    std::string Name;
    std::map<std::string, std::string> Attr;
    std::string Text;
    double Num(const std::string& name) const { return std::stod(Attr.at(name)); }
    std::string Class() const { return Attr.contains("class") ? Attr.at("class") : std::string(); }
};

std::vector<TElement> SvgElements(const std::string& html) {
    const auto from = html.find("<svg"), to = html.find("</svg>");
    EXPECT_NE(from, std::string::npos);
    const std::string svg = html.substr(from, to - from);
    std::vector<TElement> elements;
    const std::regex element("<(\\w+)((?: [-\\w]+=\"[^\"]*\")*)\\s*(/>|>([^<]*)</\\1>)");
    const std::regex attribute(" ([-\\w]+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
        TElement e{(*it)[1], {}, (*it)[4]};
        const std::string attrs = (*it)[2];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a)
            e.Attr[(*a)[1]] = (*a)[2];
        elements.push_back(std::move(e));
    }
    return elements;
}

std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A text's box estimated from its font size and length: digits and letters
// of a sans-serif font are at most about 0.6 of its size wide; the box
// reaches 0.8 of it above the baseline and 0.25 below.
struct TBox {
    double X0, Y0, X1, Y1;
};
TBox TextBox(const TElement& t) {
    const double f = t.Num("font-size"), w = static_cast<double>(Characters(t.Text)) * f * 0.6;
    const std::string anchor = t.Attr.at("text-anchor");
    const double x = t.Num("x"), y = t.Num("y");
    const double x0 = anchor == "start" ? x : anchor == "middle" ? x - w / 2 : x - w;
    return {x0, y - 0.8 * f, x0 + w, y + 0.25 * f};
}
bool Overlap(const TBox& a, const TBox& b) { return a.X0 < b.X1 && b.X0 < a.X1 && a.Y0 < b.Y1 && b.Y0 < a.Y1; }

struct TPlotCase {
    const char* Name;
    std::vector<double> Found, Left;  // errors in mA of a 16 mA span
    double ToleranceMa = 0.016;
};

void PrintTo(const TPlotCase& c, std::ostream* os) { *os << c.Name; }

}  // namespace

class ErrorPlotCases : public ::testing::TestWithParam<TPlotCase> {};

TEST_P(ErrorPlotCases, LabelsApartAndBothSeriesDrawn) {
    const TPlotCase& c = GetParam();
    TRecord r = MakeRecord(0, "2026-12-17T00:12:03Z", c.Found, c.Left);
    r.Run.ToleranceMa = c.ToleranceMa;
    r.Run.Tolerance = c.ToleranceMa / 16 * 100;
    // the report's plot, and a window's smaller one
    for (const auto& [width, height] :
         {std::pair{TPlotScale::ReportWidth, TPlotScale::ReportHeight}, std::pair{520.0, 190.0}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const bool report = width == TPlotScale::ReportWidth;
        const std::vector<TElement> svg = SvgElements(report ? ReportHtml(r) : PlotSvg(ErrorPlot(r, width, height)));
        const TPlotScale s = PlotScale(r, width, height);

        // No two texts overlap: the ticks of both axes, their title, the band's
        // label and the legend.
        std::vector<const TElement*> texts;
        for (const TElement& e : svg)
            if (e.Name == "text") texts.push_back(&e);
        ASSERT_GE(texts.size(), 8u);
        for (std::size_t a = 0; a < texts.size(); ++a)
            for (std::size_t b = a + 1; b < texts.size(); ++b)
                EXPECT_FALSE(Overlap(TextBox(*texts[a]), TextBox(*texts[b])))
                    << "\"" << texts[a]->Text << "\" and \"" << texts[b]->Text << "\"";
        // Every text stays on the picture.
        for (const TElement* t : texts) {
            const TBox box = TextBox(*t);
            EXPECT_GE(box.X0, 0) << t->Text;
            EXPECT_LE(box.X1, s.Width) << t->Text;
            EXPECT_GE(box.Y0, 0) << t->Text;
            EXPECT_LE(box.Y1, s.Height) << t->Text;
        }

        // The error ticks read differently, at least three, and reach the
        // largest error and the band.
        std::vector<double> ticks;
        for (const TElement* t : texts)
            if (t->Class() == "tick" && t->Attr.at("text-anchor") == "end") ticks.push_back(std::stod(t->Text));
        ASSERT_GE(ticks.size(), 3u);
        double largest = c.ToleranceMa / 16 * 100;
        for (double e : c.Found) largest = std::max(largest, std::fabs(e) / 16 * 100);
        for (double e : c.Left) largest = std::max(largest, std::fabs(e) / 16 * 100);
        EXPECT_GE(*std::max_element(ticks.begin(), ticks.end()), largest);
        EXPECT_LE(*std::min_element(ticks.begin(), ticks.end()), -largest);

        // Each measured point has its marker where its error is, inside the
        // frame; the as-found circles are red, the as-left squares blue and
        // smaller than the circles, so that a red ring shows round a coinciding one.
        std::vector<std::size_t> foundAt, leftAt;
        std::vector<std::pair<double, double>> found, left;
        for (std::size_t k = 0; k < svg.size(); ++k) {
            const TElement& e = svg[k];
            if (e.Class() == "as-found") foundAt.push_back(k);
            if (e.Class() == "as-left") leftAt.push_back(k);
            if (e.Class() == "as-found" && e.Name == "circle") {
                EXPECT_EQ(e.Attr.at("fill"), PlotFoundColour);
                found.emplace_back(e.Num("cx"), e.Num("cy"));
            }
            if (e.Class() == "as-left" && e.Name == "rect") {
                EXPECT_EQ(e.Attr.at("fill"), PlotLeftColour);
                const double half = e.Num("width") / 2;
                left.emplace_back(e.Num("x") + half, e.Num("y") + half);
                for (std::size_t f : foundAt)
                    if (svg[f].Name == "circle") {
                        EXPECT_GT(svg[f].Num("r"), half * std::sqrt(2.0) + 1);
                    }
            }
        }
        ASSERT_EQ(found.size(), c.Found.size());
        ASSERT_EQ(left.size(), c.Left.size());
        for (const auto& [points, drawn] : {std::pair{&r.Run.AsFound, &found}, std::pair{&r.Run.AsLeft, &left}})
            for (std::size_t k = 0; k < points->size(); ++k) {
                EXPECT_NEAR((*drawn)[k].first, s.X((*points)[k].Percent), 0.01);
                EXPECT_NEAR((*drawn)[k].second, s.Y((*points)[k].ErrorPercentSpan), 0.01);
                EXPECT_GE((*drawn)[k].second, s.Top);
                EXPECT_LE((*drawn)[k].second, s.Bottom);
            }
        // As left is drawn after as found, and its line is the narrower.
        if (!leftAt.empty()) {
            EXPECT_GT(leftAt.front(), foundAt.back());
        }
        std::map<std::string, double> lineWidth;
        for (const TElement& e : svg)
            if (e.Name == "polyline") lineWidth[e.Class()] = e.Num("stroke-width");
        if (!c.Left.empty()) {
            EXPECT_GT(lineWidth.at("as-found"), lineWidth.at("as-left") + 1);
        }

        // The legend's entries in the series' colours, and the band labelled
        // with its width.
        std::map<std::string, std::string> legend;
        for (const TElement* t : texts)
            if (t->Class() == "legend") legend[t->Text] = t->Attr.at("fill");
        EXPECT_EQ(legend[PlotFoundText], PlotFoundColour);
        EXPECT_EQ(legend[PlotLeftText], PlotLeftColour);
        char bandWidth[32];
        std::snprintf(bandWidth, sizeof bandWidth, "±%.3f %%", c.ToleranceMa / 16 * 100);
        EXPECT_EQ(legend["pásmo tolerance " + std::string(bandWidth)], PlotBandEdgeColour);
        const auto band =
            std::find_if(texts.begin(), texts.end(), [](const TElement* t) { return t->Class() == "band-label"; });
        ASSERT_NE(band, texts.end());
        EXPECT_EQ((*band)->Text, bandWidth);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, ErrorPlotCases,
    ::testing::Values(
        // as found far out (up to 10 % of the span), adjusted in
        TPlotCase{"Large", {0.8, -1.2, 0.5, 1.6, -0.9}, {0.002, -0.001, 0.0, 0.001, 0.003}},
        // a dead output: as found at 4 mA everywhere
        TPlotCase{"Huge", {0.0, -4.0, -8.0, -12.0, -16.0}, {0.0, 0.001, -0.001, 0.0, 0.002}},
        TPlotCase{"Tiny", {0.0001, -0.0002, 0.00005, 0.0, -0.0001}, {0.00002, 0.0, -0.00001, 0.00001, 0.0}},
        TPlotCase{"TinyTolerance", {0.0001, -0.0002, 0.00005, 0.0, -0.0001}, {}, 0.00016},
        // as found is as left: both series on the same spots
        TPlotCase{"Coinciding", {0.004, -0.003, 0.0, 0.002, 0.001}, {0.004, -0.003, 0.0, 0.002, 0.001}},
        TPlotCase{"AtTheBand", {0.016, -0.016, 0.016, -0.016, 0.016, -0.016, 0.016, -0.016, 0.016}, {}},
        TPlotCase{"NoPoints", {}, {}}),
    [](const ::testing::TestParamInfo<TPlotCase>& one) { return std::string(one.param.Name); });
