# Windows programs carry their icon and version as resources, compiled by
# windres from cmake/windows_resource.rc.in. The icon file is packed at build
# time from the pictures the asset scripts draw (tools/windows_icon.py).
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TORVALEN_WINDOWS_ICON ${CMAKE_BINARY_DIR}/generated/torvalen.ico)
set(icon_pictures ${PROJECT_SOURCE_DIR}/assets/icon.png)
foreach(size 64 128 256)
  list(APPEND icon_pictures ${PROJECT_SOURCE_DIR}/assets/icons/icon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${TORVALEN_WINDOWS_ICON}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/windows_icon.py ${TORVALEN_WINDOWS_ICON} ${icon_pictures}
  DEPENDS ${icon_pictures} ${PROJECT_SOURCE_DIR}/tools/windows_icon.py
  COMMENT "Packing the Windows icon")
add_custom_target(windows_icon DEPENDS ${TORVALEN_WINDOWS_ICON})

# Usage: torvalen_windows_resources(TARGET FILE_NAME "Description")
function(torvalen_windows_resources target file_name description)
  set(RC_NAME ${target})
  set(RC_FILE_NAME ${file_name})
  set(RC_DESCRIPTION ${description})
  set(RC_ICON ${TORVALEN_WINDOWS_ICON})
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_resource.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${TORVALEN_WINDOWS_ICON})
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} windows_icon)
endfunction()
