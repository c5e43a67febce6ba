// tests/programs/end_to_end_test.cc - (to be written)
