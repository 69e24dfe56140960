# The largest avalanche's fraction of the lattice and the spanning avalanches per loop against
# the random fields' SD, per lattice size, from sd-study.csv (collect.py). Run
# 'gnuplot sd-study.gp' in this folder to draw sd-study.png and sd-study.svg again.
set encoding utf8
set datafile separator ','
set datafile columnheaders
set grid
sizes = system("tail -n +2 sd-study.csv | cut -d, -f1 | sort -n | uniq | tr '\\n' ' '")
do for [picture = 1:2] {
    if (picture == 1) {
        set terminal pngcairo size 1100,480 enhanced font 'Liberation Sans,11'
        set output 'sd-study.png'
    } else {
        set terminal svg size 1100,480 enhanced font 'Liberation Sans,14'
        set output 'sd-study.svg'
    }
    set multiplot layout 1,2 title "Aligned dynamics, adiabatic drive, periodic edges, J = 1, Gaussian random fields"
    set xrange [0.5:1.5]
    set xlabel 'SD of the random fields R (units of J)'
    set ylabel 'largest avalanche / N^2 (mean over loops)'
    set key inside top right opaque
    plot for [L in sizes] 'sd-study.csv' using (column('L') == L + 0 ? column('sd') : NaN):'largest_fraction':'largest_fraction_se' \
        with yerrorlines pt 7 ps 0.6 title 'L = '.L
    set ylabel 'avalanches spanning in x per loop (both branches)'
    plot for [L in sizes] 'sd-study.csv' using (column('L') == L + 0 ? column('sd') : NaN):'spanning_x_per_loop' \
        with linespoints pt 7 ps 0.6 title 'L = '.L
    unset multiplot
    unset output
}
