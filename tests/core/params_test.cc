// tests/core/params_test.cc - (to be written)
