# Makes the README's figure, man/figures/README-example.png.
# Run from the package root after installing the package:
#   Rscript tools/make-figures.R
library(Velmora)
png("man/figures/README-example.png", width = 900, height = 450, res = 110)
plot_pulses(example_pulses$start, example_pulses$end, example_pulses$intensity,
            step = "3 hours", main = "Example pulses, totals per 3 hours")
dev.off()
