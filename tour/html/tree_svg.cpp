// A process tree as an SVG drawing: a box per process, a line from each
// parent to each child.
//
// Top down, as on a blackboard: the processes of one depth in one row, the
// leaves side by side in the order the tree's walk meets them, each parent
// centred over its children.  A tree whose leaves would not fit the page's
// width side by side (spawntree's eight) is drawn sideways instead, as the
// terminal draws it: one process a row in the walk's order, each child
// indented under its parent and joined to it by an elbow line.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/html/drawings.hpp"
#include "tour/html/markup.hpp"

namespace tour::html {

namespace {

constexpr double margin = 8;
constexpr double padding = 7;
constexpr double top_down_box = 150;
constexpr double sideways_box = 430;
constexpr double gap_x = 16;
constexpr double gap_y = 34;
constexpr double sideways_gap = 10;
constexpr double indent = 30;

// A piece of a line of text in a box, with its class.
using span = std::pair<std::string, std::string>;

struct box {
    const observe::proc_info* p = nullptr;
    std::vector<size_t> kids;
    int depth = 0;
    observe::wait_state state = observe::wait_state::other;
    std::vector<std::vector<span>> lines;
    double x = 0;
    double y = 0;
    double height = 0;
};

// The box's text: its pid, its role or command name, its wait state, the
// mark of a zombie or a stopped process, and for a root its parent.  Top
// down each on lines of its own within the box's width; sideways the pid
// and the name on one line, the rest on the next.
std::vector<std::vector<span>> box_lines(const page_record::tree& t, const box& b, bool root,
                                         double width, bool sideways) {
    const auto role = t.roles.find(b.p->pid);
    const std::string name = role != t.roles.end() ? role->second : b.p->comm;
    std::vector<span> state{{"state", wait_words(b.state)}};
    // TRANSLATORS: the marks on a zombie's and a stopped process's box in the
    // HTML page's process trees, in capitals.
    if (b.state == observe::wait_state::zombie)
        state.emplace_back("mark", _("ZOMBIE"));
    else if (b.state == observe::wait_state::stopped)
        state.emplace_back("mark", _("STOPPED"));
    if (root)
        state.emplace_back("small", b.p->ppid == t.tour ? std::string(_("parent: the tour"))
                                                        : strf(_("parent: %d"), b.p->ppid));
    const span pid{"pid", strf(_("pid %d"), b.p->pid)};
    if (sideways)
        return {{pid, {"role", name}}, state};
    std::vector<std::vector<span>> lines{{pid}};
    for (auto& l : drawing_lines(name, width))
        lines.push_back({{"role", l}});
    for (const auto& [cls, text] : state)
        for (auto& l : drawing_lines(text, width))
            lines.push_back({{cls, l}});
    return lines;
}

std::string draw_box(const box& b, double width, const std::string& hatch) {
    const bool zombie = b.state == observe::wait_state::zombie;
    const bool stopped = b.state == observe::wait_state::stopped;
    std::string out = strf("<g class=\"process%s\" data-pid=\"%d\">", zombie    ? " zombie"
                                                                      : stopped ? " stopped"
                                                                                : "",
                           b.p->pid);
    const std::string frame = "x=\"" + num(b.x) + "\" y=\"" + num(b.y) + "\" width=\"" +
                              num(width) + "\" height=\"" + num(b.height) + "\" rx=\"4\"";
    if (zombie)
        out += "<rect " + frame + " fill=\"url(#" + hatch +
               ")\" stroke=\"#000\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>";
    else if (stopped)
        out += "<rect " + frame +
               " fill=\"#fff\" stroke=\"#000\" stroke-width=\"2\" stroke-dasharray=\"2 2\"/>"
               "<rect x=\"" + num(b.x + 3) + "\" y=\"" + num(b.y + 3) + "\" width=\"" +
               num(width - 6) + "\" height=\"" + num(b.height - 6) +
               "\" rx=\"3\" fill=\"none\" stroke=\"#000\" stroke-width=\"1\" "
               "stroke-dasharray=\"2 2\"/>";
    else
        out += "<rect " + frame + " fill=\"#fff\" stroke=\"#000\" stroke-width=\"1.5\"/>";
    double y = b.y + padding + font_size;
    for (const auto& line : b.lines) {
        out += "<text x=\"" + num(b.x + padding + 2) + "\" y=\"" + num(y) + "\">";
        for (size_t k = 0; k < line.size(); ++k)
            out += std::string(k == 0 ? "<tspan" : "<tspan dx=\"14\"") + " class=\"" +
                   line[k].first + "\">" + escaped(line[k].second) + "</tspan>";
        out += "</text>";
        y += line_height;
    }
    return out + "</g>";
}

}  // namespace

std::string tree_svg(const page_record::tree& t) {
    // The hatching's id is one of its own on the page.
    static int drawings = 0;
    const std::string hatch = strf("hatch-%d", ++drawings);

    std::vector<box> boxes(t.procs.size());
    std::map<pid_t, size_t> index;
    for (size_t k = 0; k < t.procs.size(); ++k) {
        boxes[k].p = &t.procs[k];
        boxes[k].state = observe::state_of(t.procs[k]);
        index[t.procs[k].pid] = k;
    }
    // As the terminal's tree: a parent among the processes makes a child,
    // else a root.
    std::vector<size_t> roots;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const auto parent = index.find(boxes[k].p->ppid);
        if (parent != index.end() && boxes[k].p->ppid != boxes[k].p->pid)
            boxes[parent->second].kids.push_back(k);
        else
            roots.push_back(k);
    }
    std::vector<size_t> order;  // the walk's order
    std::function<void(size_t, int)> walk = [&](size_t k, int depth) {
        boxes[k].depth = depth;
        order.push_back(k);
        for (size_t kid : boxes[k].kids)
            walk(kid, depth + 1);
    };
    for (size_t r : roots)
        walk(r, 0);
    size_t leaves = 0;
    int deepest = 0;
    for (const auto& b : boxes) {
        leaves += b.kids.empty() ? 1 : 0;
        deepest = std::max(deepest, b.depth);
    }
    const bool top_down =
        2 * margin + static_cast<double>(leaves) * (top_down_box + gap_x) - gap_x <= widest_drawing;
    const double width = top_down ? top_down_box : sideways_box;
    const double room = width - 2 * padding - 4;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const bool root = std::find(roots.begin(), roots.end(), k) != roots.end();
        boxes[k].lines = box_lines(t, boxes[k], root, room, !top_down);
        boxes[k].height = 2 * padding + static_cast<double>(boxes[k].lines.size()) * line_height;
    }

    std::string lines_drawn;
    double drawing_width = 0;
    double drawing_height = 0;
    if (top_down) {
        std::vector<double> row_height(static_cast<size_t>(deepest) + 1, 0);
        for (const auto& b : boxes)
            row_height[static_cast<size_t>(b.depth)] =
                std::max(row_height[static_cast<size_t>(b.depth)], b.height);
        std::vector<double> row_y(row_height.size(), margin);
        for (size_t d = 1; d < row_y.size(); ++d)
            row_y[d] = row_y[d - 1] + row_height[d - 1] + gap_y;
        double next_leaf = margin;
        std::function<void(size_t)> place = [&](size_t k) {
            box& b = boxes[k];
            b.y = row_y[static_cast<size_t>(b.depth)];
            if (b.kids.empty()) {
                b.x = next_leaf;
                next_leaf += width + gap_x;
                return;
            }
            for (size_t kid : b.kids)
                place(kid);
            b.x = (boxes[b.kids.front()].x + boxes[b.kids.back()].x) / 2;
        };
        for (size_t r : roots)
            place(r);
        for (const auto& b : boxes)
            for (size_t kid : b.kids) {
                const box& c = boxes[kid];
                const double from_x = b.x + width / 2;
                const double from_y = b.y + b.height;
                const double mid = row_y[static_cast<size_t>(c.depth)] - gap_y / 2;
                lines_drawn += "<path class=\"parent-child\" d=\"M" + num(from_x) + " " +
                               num(from_y) + " V" + num(mid) + " H" + num(c.x + width / 2) +
                               " V" + num(c.y) + "\" fill=\"none\" stroke=\"#000\" "
                               "stroke-width=\"1.5\"/>";
            }
        drawing_width = next_leaf - gap_x + margin;
        drawing_height = row_y.back() + row_height.back() + margin;
    } else {
        double y = margin;
        for (size_t k : order) {
            boxes[k].x = margin + boxes[k].depth * indent;
            boxes[k].y = y;
            y += boxes[k].height + sideways_gap;
        }
        for (const auto& b : boxes)
            for (size_t kid : b.kids) {
                const box& c = boxes[kid];
                lines_drawn += "<path class=\"parent-child\" d=\"M" + num(b.x + indent / 2) +
                               " " + num(b.y + b.height) + " V" + num(c.y + c.height / 2) +
                               " H" + num(c.x) + "\" fill=\"none\" stroke=\"#000\" "
                               "stroke-width=\"1.5\"/>";
            }
        drawing_width = 2 * margin + deepest * indent + width;
        drawing_height = y - sideways_gap + margin;
    }
    drawing_width = std::max(drawing_width, 2 * margin + width);

    std::string out = "<svg class=\"tree\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      num(drawing_width) + "\" height=\"" + num(drawing_height) +
                      "\" viewBox=\"0 0 " + num(drawing_width) + " " + num(drawing_height) +
                      "\" role=\"img\" aria-label=\"" + escaped(t.caption) + "\">";
    out += "<title>" + escaped(t.caption) + "</title>";
    out += "<defs><pattern id=\"" + hatch +
           "\" width=\"7\" height=\"7\" patternUnits=\"userSpaceOnUse\" "
           "patternTransform=\"rotate(45)\"><rect width=\"7\" height=\"7\" fill=\"#fff\"/>"
           "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"7\" stroke=\"#888\" stroke-width=\"1.2\"/>"
           "</pattern></defs>";
    out += lines_drawn;
    for (size_t k : order)
        out += draw_box(boxes[k], width, hatch);
    return out + "</svg>";
}

}  // namespace tour::html
