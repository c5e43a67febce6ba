// tests/io/text_format_test.cc - (to be written)
