// tests/core/expected_value_test.cc - (to be written)
