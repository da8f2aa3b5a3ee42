# The program as Windows wants it: a window program (no console window opens beside it;
# the command line attaches to the console it was started from), with its icon, its
# version and a manifest that makes UTF-8 its code page.
set_target_properties(conferencia PROPERTIES WIN32_EXECUTABLE ON)
configure_file(${PROJECT_SOURCE_DIR}/desktop/windows/conferencia.rc.in ${CMAKE_CURRENT_BINARY_DIR}/conferencia.rc @ONLY)
target_sources(conferencia PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/conferencia.rc ${PROJECT_SOURCE_DIR}/app/WindowsStart.cpp)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/conferencia.rc APPEND PROPERTY OBJECT_DEPENDS
  ${PROJECT_SOURCE_DIR}/desktop/windows/conferencia.manifest ${PROJECT_SOURCE_DIR}/desktop/windows/conferencia.ico)
target_link_libraries(conferencia PRIVATE shell32)
