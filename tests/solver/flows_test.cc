// tests/solver/flows_test.cc - (to be written)
