library(testthat)
library(vardeck)

test_check("vardeck")
