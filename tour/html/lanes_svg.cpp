// A timeline as an SVG sequence diagram.
//
// A lane per process, side by side under its title; time goes down.  Each
// event is a dot on its lane's line at its time, with its text beside it
// and its time in the column on the left.  The vertical distance between
// two events grows with the time between them, but never less than the
// text of the one above needs; a silence longer than a few seconds is drawn
// shortened, with a break in the time column and its length written there.
// An event that is the arrival of a token or a signal another lane sent is
// reached by an arrow straight across from the sender's lane, named with
// what came; the lesson knows when it came, not when it left.  Each event's
// text stands above its line, so that the arrows cross none of it.
#include <algorithm>
#include <string>
#include <vector>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/html/drawings.hpp"
#include "tour/html/markup.hpp"

namespace tour::html {

namespace {

constexpr double margin = 8;
constexpr double time_column = 84;
constexpr double narrowest_lane = 140;
constexpr double widest_lane = 300;
constexpr double lifeline_offset = 12;
constexpr double per_second = 30;
constexpr double longest_drawn = 3;  // seconds; a longer silence is shortened
constexpr double row_gap = 6;

}  // namespace

std::string lanes_svg(const page_record::timeline& t) {
    static int drawings = 0;
    const std::string arrow = strf("arrow-%d", ++drawings);
    const size_t lanes = std::max<size_t>(1, t.titles.size());

    // Each lane as wide as its longest text needs, within the bounds.
    std::vector<double> lane_width(lanes, narrowest_lane);
    for (const auto& r : t.rows)
        if (r.column >= 0 && static_cast<size_t>(r.column) < lanes)
            lane_width[static_cast<size_t>(r.column)] =
                std::clamp(text_width(r.text) + lifeline_offset + 16,
                           lane_width[static_cast<size_t>(r.column)], widest_lane);
    double lanes_total = 0;
    for (double w : lane_width)
        lanes_total += w;
    const double room = widest_drawing - 2 * margin - time_column;
    if (lanes_total > room)
        for (double& w : lane_width)
            w = w * room / lanes_total;
    std::vector<double> lane_x(lanes, margin + time_column);
    for (size_t k = 1; k < lanes; ++k)
        lane_x[k] = lane_x[k - 1] + lane_width[k - 1];
    const double width = lane_x.back() + lane_width.back() + margin;
    auto lifeline = [&](size_t lane) { return lane_x[lane] + lifeline_offset; };

    std::string out;
    // The titles, wrapped to their lanes.
    double head = margin;
    std::vector<std::vector<std::string>> title_lines;
    for (size_t k = 0; k < t.titles.size(); ++k) {
        title_lines.push_back(drawing_lines(t.titles[k], lane_width[k] - 8));
        head = std::max(head, margin + static_cast<double>(title_lines.back().size()) * line_height);
    }
    // TRANSLATORS: the heading of the time column of the HTML page's timelines.
    out += svg_text(margin + time_column - 10, margin + font_size, "small", _("time"), "end");
    for (size_t k = 0; k < title_lines.size(); ++k) {
        out += "<g class=\"lane\">";
        double y = margin + font_size;
        for (const auto& l : title_lines[k]) {
            out += svg_text(lane_x[k] + 4, y, "lane-title pid", l);
            y += line_height;
        }
        out += "</g>";
    }
    head += 10;

    // The events, top to bottom.
    std::vector<double> silences;  // where the lifelines are broken
    std::string events;
    std::string arrows;
    std::string times;
    // Each event's text stands above its line, from the lane's line to the
    // right, so that an arrow along the event's line crosses none of it; an
    // arrow's name goes above it when it points right, in the room the text
    // of the event leaves, and below it when it points left, where the next
    // event leaves room for it.
    double y = head;
    double room_below = 0;  // under the line of the event above, for its arrow's name
    for (size_t k = 0; k < t.rows.size(); ++k) {
        const auto& r = t.rows[k];
        const size_t lane =
            r.column >= 0 && static_cast<size_t>(r.column) < lanes ? static_cast<size_t>(r.column)
                                                                   : lanes;
        const double room_for_text = lane < lanes ? lane_width[lane] - lifeline_offset - 12 : 100;
        const auto text = drawing_lines(r.text, room_for_text);
        const double above = static_cast<double>(std::max<size_t>(1, text.size())) * line_height;
        if (k == 0) {
            y += above;
        } else {
            const double gap = seconds(r.at - t.rows[k - 1].at);
            const double least = above + row_gap + room_below;
            double step = std::max(least, std::min(gap, longest_drawn) * per_second);
            if (gap > longest_drawn) {
                // TRANSLATORS: written in the time column of a timeline where a
                // long silence is drawn shortened; %.1f is its length in seconds.
                const std::string later = strf(_("%.1f s later"), gap);
                step = std::max(step, least + 2 * line_height);
                const double mid = (y + room_below + 4 + y + step - above) / 2;
                silences.push_back(mid);
                times += "<g class=\"silence\">" +
                         svg_text(margin + time_column - 10, mid + 4, "small", later, "end") +
                         "</g>";
            }
            y += step;
        }
        room_below = 0;
        times += svg_text(margin + time_column - 10, y + 4, "time small", strf("%.2f", seconds(r.at)),
                          "end");
        if (lane == lanes)
            continue;  // a column the timeline has no title for
        events += strf("<g class=\"event\" data-lane=\"%zu\">", lane) + "<circle cx=\"" +
                  num(lifeline(lane)) + "\" cy=\"" + num(y) + "\" r=\"3.5\" fill=\"#000\"/>";
        double line_y = y - 5 - static_cast<double>(text.size() - 1) * line_height;
        for (const auto& l : text) {
            events += svg_text(lifeline(lane) + 6, line_y, "", l);
            line_y += line_height;
        }
        events += "</g>";
        if (r.from >= 0 && static_cast<size_t>(r.from) < lanes && static_cast<size_t>(r.from) != lane) {
            // Straight across at the arrival, from the sender's line to the receiver's dot.
            const double from_x = lifeline(static_cast<size_t>(r.from));
            const bool rightwards = lifeline(lane) > from_x;
            const double to_x = lifeline(lane) + (rightwards ? -5 : 5);
            arrows += "<g class=\"arrow\"><line x1=\"" + num(from_x) + "\" y1=\"" + num(y) +
                      "\" x2=\"" + num(to_x) + "\" y2=\"" + num(y) +
                      "\" stroke=\"#000\" stroke-width=\"1.2\" marker-end=\"url(#" + arrow +
                      ")\"/>";
            if (!r.via.empty())
                arrows += svg_text((from_x + to_x) / 2, rightwards ? y - 4 : y + 12, "small via",
                                   r.via, "middle");
            arrows += "</g>";
            room_below = rightwards ? 0 : line_height;
        }
    }
    const double height = y + 8 + room_below + margin;
    std::string lifelines;
    for (size_t k = 0; k < t.titles.size(); ++k)
        lifelines += "<line class=\"lifeline\" x1=\"" + num(lifeline(k)) + "\" y1=\"" + num(head) +
                     "\" x2=\"" + num(lifeline(k)) + "\" y2=\"" + num(height - margin) +
                     "\" stroke=\"#000\" stroke-width=\"1\" stroke-dasharray=\"4 3\"/>";
    // A shortened silence breaks every lifeline: a gap between two slants.
    for (double mid : silences)
        for (size_t k = 0; k < t.titles.size(); ++k)
            lifelines += "<g class=\"break\"><rect x=\"" + num(lifeline(k) - 7) + "\" y=\"" +
                         num(mid - 4) + "\" width=\"14\" height=\"8\" fill=\"#fff\"/><path d=\"M" +
                         num(lifeline(k) - 7) + " " + num(mid - 1) + " l14 -6 M" +
                         num(lifeline(k) - 7) + " " + num(mid + 6) + " l14 -6\" stroke=\"#000\" "
                         "fill=\"none\"/></g>";

    // TRANSLATORS: the name of the HTML page's timeline drawings, for screen readers.
    const std::string label = _("Timeline, one lane per process");
    return "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) +
           "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" role=\"img\" aria-label=\"" + escaped(label) + "\"><title>" + escaped(label) +
           "</title><defs><marker id=\"" + arrow +
           "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"8\" markerHeight=\"8\" "
           "orient=\"auto\"><path d=\"M0 0 L10 5 L0 10 z\" fill=\"#000\"/></marker></defs>" +
           lifelines + out + times + arrows + events + "</svg>";
}

}  // namespace tour::html
