// tour_watch: tour --watch on its own, for trying it out and for its tests.
//
// Usage: tour_watch NAME|PID...
//
// Exit status as tour --watch: 0 once the watched processes have gone, 1 when
// nothing by that name or pid is running, 2 for a wrong command line or what
// is no name or pid,
// 128 + N when signal N (Ctrl-C: 130) stopped the watching.
#include <cstdio>
#include <string>
#include <vector>

#include "tour/core/i18n.hpp"
#include "tour/core/text.hpp"
#include "tour/watch/watch.hpp"

int main(int argc, char** argv) {
    tour::setup_language();
    if (argc < 2) {
        std::fprintf(stderr, "Usage: tour_watch NAME|PID...\n");
        return 2;
    }
    return tour::watch(std::vector<std::string>(argv + 1, argv + argc), tour::wants_colour());
}
