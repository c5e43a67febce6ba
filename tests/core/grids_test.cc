// tests/core/grids_test.cc - (to be written)
