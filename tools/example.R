# The package's main job on its example data: hourly totals of the example
# pulses, as a table of steps, and a plot of the pulses beside their
# 3-hourly totals.
# Usage: Rscript tools/example.R [path of the PNG to write]
library(Velmora)

args <- commandArgs(trailingOnly = TRUE)
png_path <- if (length(args) > 0) args[[1]] else file.path(dirname(tempdir()), "velmora-example.png")

pulses <- example_pulses
cat(sprintf("%d pulses from %s to %s\n", nrow(pulses),
            format(min(pulses$start)), format(max(pulses$end))))

hourly <- step_totals(pulses$start, pulses$end, pulses$intensity, step = "hour")
cat("\nFirst hourly totals (amount in each hour, and the mean rate):\n")
print(head(hourly, 12), row.names = FALSE)
cat(sprintf("\nSum of all %d hourly totals: %.2f; sum of intensity x duration: %.2f\n",
            nrow(hourly), sum(hourly$total),
            sum(pulses$intensity * as.numeric(pulses$end - pulses$start, units = "secs"))))

png(png_path, width = 900, height = 450, res = 110)
plot_pulses(pulses$start, pulses$end, pulses$intensity, step = "3 hours",
            main = "Example pulses, totals per 3 hours")
invisible(dev.off())
cat("\nPlot written to", normalizePath(png_path), "\n")
