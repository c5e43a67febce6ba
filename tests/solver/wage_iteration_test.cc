// tests/solver/wage_iteration_test.cc - (to be written)
