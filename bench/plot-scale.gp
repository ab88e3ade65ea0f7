# The plot of `make scale` (docs/performance-scale.png): a cabinet's cost
# against the number of cabinets one host polls, log x axis.
#   gnuplot -e "data='scale.dat'; png='out.png'" bench/plot-scale.gp
# data: cabinets, host CPU per round per cabinet (µs), the bare limit's CPU
# per round (µs), resident memory per cabinet (KiB), one polling device's
# heap (KiB).
set terminal pngcairo size 900,700 font "DejaVu Sans,11"
set output png
set multiplot layout 2,1 title "vardex-host polling a site at a 10 s interval (make scale)"
set logscale x
set xrange [0.7:1500]
set xtics ("1" 1, "10" 10, "100" 100, "1000" 1000)
set grid
set key top right

set ylabel "CPU per round per cabinet (µs)"
set yrange [0:*]
plot data using 1:2 with linespoints lw 2 pt 7 title "vardex-host, every thread", \
     data using 1:3 with linespoints lw 2 pt 5 dt 2 title "bare libmodbus round + 570 bare host calls"

set xlabel "cabinets polled by one host"
set ylabel "resident memory per cabinet (KiB)"
set logscale y
set yrange [*:*]
plot data using 1:4 with linespoints lw 2 pt 7 title "vardex-host resident set / cabinets", \
     data using 1:5 with lines lw 2 dt 2 title "one polling device's heap (device\\_heap\\_polling\\_bytes)"
unset multiplot
