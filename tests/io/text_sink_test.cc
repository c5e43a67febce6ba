// tests/io/text_sink_test.cc - (to be written)
