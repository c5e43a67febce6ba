// tests/programs/failure_test.cc - (to be written)
