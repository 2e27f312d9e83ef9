#!/bin/sh
# What make tour runs: builds the nine programs and the tour, then runs the
# tour.  Called by the Makefile as: exec sh tour/make_tour.sh JOBS CMAKE_OPTIONS...
#
# The build's own output goes to build/tour-build.log, shown only if the build
# fails; on a terminal its progress is one line, updated in place.
#
# A stop ends make quietly, with the tour's own status: on a terminal the
# build and the tour run as jobs of their own (set -m), so that Ctrl-C
# reaches them and not make; the tour cleans up and ends, and make is then
# given the signal that stopped it, once this script is done with, and ends
# as the tour did, without a word of its own.  The same when the reader of
# make tour | less goes away: make ends of SIGPIPE.
jobs=$1
shift
log=build/tour-build.log
mkdir -p build

# On a terminal that takes cursor movements, and as its foreground job.
on_terminal=no
if [ -t 1 ] && [ "${TERM:-}" != dumb ] &&
   [ "$(ps -o tpgid= -p $$ | tr -d ' ')" = "$(ps -o pgid= -p $$ | tr -d ' ')" ]; then
    on_terminal=yes
    set -m
fi

# Ends make as the build or the tour ended: by the signal of a status past 128.
end_as() {
    if [ "$1" -gt 128 ] && [ "$1" -lt 160 ]; then
        trap '' INT TERM HUP QUIT PIPE
        kill -s "$(kill -l "$(($1 - 128))")" "$PPID" 2>/dev/null
        exit 0
    fi
    exit "$1"
}

echo "Building the nine programs and the tour (details in $log) ..."
# The progress: cmake's "[ 45%] Building CXX object tour/CMakeFiles/tour.dir/core/page.cpp.o"
# as "  45%  tour/core/page.cpp", over the line before.
{ { cmake --preset default "$@" &&
    cmake --build --preset default -j "$jobs" --target programs tour; } 2>&1
  echo "status $?"; } |
    awk -v progress="$on_terminal" -v logfile="$log" '
        /^status [0-9]+$/ { status = $2; next }
        { print > logfile; fflush(logfile) }
        progress == "yes" && /^\[ *[0-9]+%\]/ {
            line = $0
            gsub(/\033\[[0-9;]*m/, "", line)
            percent = substr(line, 2, index(line, "]") - 2)
            n = split(line, words, " ")
            what = words[n]
            sub(/CMakeFiles\/[^\/]*\.dir\//, "", what)
            sub(/\.o$/, "", what)
            printf "\r  %4s  %-.60s\033[K", percent, what
            fflush()
        }
        END {
            if (progress == "yes")
                printf "\r\033[K"
            exit status == "" ? 130 : status
        }'
built=$?
if [ "$built" -ne 0 ]; then
    if [ "$built" -gt 128 ]; then
        # The progress line, left by an awk that the stop ended too.
        [ "$on_terminal" = yes ] && printf '\r\033[K'
        end_as "$built"
    fi
    tail -n 30 "$log"
    echo "make tour: the build failed; $log has all of it"
    exit 1
fi

build/bin/tour
end_as $?
