// tests/stats/report_test.cc - (to be written)
