// tests/solver/value_iteration_test.cc - (to be written)
