# c_string_literal(OUT TEXT): OUT is TEXT written as the body of a C string
# literal, so any key string survives the trip into a generated header.
# Backslashes, quotes and question marks (no trigraphs) are escaped; a
# control byte has no business in a key string, so it stops the configure.
function(c_string_literal out text)
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(text MATCHES "[${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "A key string may not hold control characters")
  endif()
  string(REPLACE "\\" "\\\\" escaped "${text}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  string(REPLACE "?" "\\?" escaped "${escaped}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()
