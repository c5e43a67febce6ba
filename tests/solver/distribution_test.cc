// tests/solver/distribution_test.cc - (to be written)
