"""Benchmarks (never run by the tests); ``common`` holds what they share."""
