# D(s) of one lattice size at three disorders, from the ensembles' avalanche-sizes.csv copied
# here as ds-sd<SD>.csv. Run 'gnuplot ds.gp' in this folder to draw ds.png and ds.svg again.
set encoding utf8
set datafile separator ','
set datafile columnheaders
set grid
files = system("ls ds-sd*.csv | tr '\\n' ' '")
do for [picture = 1:2] {
    if (picture == 1) {
        set terminal pngcairo size 800,600 enhanced font 'Liberation Sans,11'
        set output 'ds.png'
    } else {
        set terminal svg size 800,600 enhanced font 'Liberation Sans,14'
        set output 'ds.svg'
    }
    set title "Avalanche size distribution, integrated over the loop (both branches)\nAligned dynamics, adiabatic drive, periodic edges, J = 1, Gaussian random fields, L = 512, 12 loops per SD" noenhanced
    set logscale xy
    set format y '10^{%L}'
    set xlabel 'avalanche size s (spins)'
    set ylabel 'D(s) (avalanches per unit size, per avalanche)'
    set key inside top right opaque noenhanced
    plot for [f in files] f using (sqrt(column('s_min') * column('s_max'))):(column('D') > 0 ? column('D') : NaN) \
        with linespoints pt 7 ps 0.6 lw 2 title 'SD '.f[6:strlen(f)-4].' J'
    unset output
}
