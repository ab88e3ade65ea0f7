# The plot of `make scale` (docs/performance-scale.png), from its steady
# figures: the host's whole round in instructions against the limit, and
# resident memory per cabinet, against the number of cabinets (log x axis).
#   gnuplot -e "instr='scale-instr.dat'; rss='scale-rss.dat'; limit=98425; \
#               threaded=117190; largest=1000; png='out.png'" bench/plot-scale.gp
# instr: cabinets, the host's instructions per round per cabinet (callgrind);
# rss: cabinets, resident memory per cabinet (KiB), one polling device's
# heap (KiB); limit: the bare round plus the 570 bare host calls
# (instructions); threaded: the same on a thread of its own; largest: the
# largest site.
set terminal pngcairo size 900,700 font "DejaVu Sans,11"
set output png
set multiplot layout 2,1 title "vardex-host polling a site (make scale)"
set logscale x
set xrange [0.7:largest * 1.5]
set grid
set key top right

set ylabel "instructions per round per cabinet"
set logscale y
set yrange [limit / 2:*]
set format y "%.0s%c"
plot instr using 1:2 with linespoints lw 2 pt 7 title "vardex-host's whole round, every thread (callgrind)", \
     limit with lines lw 2 dt 2 lc rgb "black" title "limit: bare libmodbus round + 570 bare host calls", \
     threaded with lines lw 2 dt 4 lc rgb "gray20" title "the limit on a thread of its own", \
     1.25 * limit with lines lw 2 dt 3 lc rgb "gray40" title "1.25 × the limit"

set format y "%g"
set xlabel "cabinets polled by one host"
set ylabel "resident memory per cabinet (KiB)"
set yrange [*:*]
plot rss using 1:2 with linespoints lw 2 pt 7 title "vardex-host resident set / cabinets", \
     rss using 1:3 with lines lw 2 dt 2 title "one polling device's heap (device\\_heap\\_polling\\_bytes)"
unset multiplot
