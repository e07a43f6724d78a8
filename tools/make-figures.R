# Makes README.md and its figure (man/figures/README-example-1.png) from
# README.Rmd, running every snippet. Run from the package root after
# installing the package:
#   Rscript tools/make-figures.R
rmarkdown::render("README.Rmd", output_options = list(html_preview = FALSE), quiet = TRUE)
