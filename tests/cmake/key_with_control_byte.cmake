# Must fail: a key string holding a line feed.
include(${SOURCE_DIR}/cmake/c_string_literal.cmake)
c_string_literal(literal "two\nlines")
