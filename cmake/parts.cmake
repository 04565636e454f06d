# Only some components (HX_PARTS, platform always) and only some test folders (HX_TEST_PARTS):
# what a cross build for Windows can build so far.
set(HX_TEST_PARTS "platform" CACHE STRING "Test folders to build when HX_PARTS is set")
foreach(_part IN LISTS HX_PARTS)
  if(NOT _part STREQUAL "platform")
    add_subdirectory(${_part})
  endif()
endforeach()
if(HX_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
