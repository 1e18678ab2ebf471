# The replay program runs every corpus file through both harnesses in a
# normal build, so the test suite keeps every finding fixed.
add_executable(zoret_fuzz_replay
  ${CMAKE_SOURCE_DIR}/fuzz/FuzzDecode.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/FuzzRecompress.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
target_compile_definitions(zoret_fuzz_replay PRIVATE ZORET_FUZZ_REPLAY)
target_link_libraries(zoret_fuzz_replay PRIVATE zoret_engine_core)
