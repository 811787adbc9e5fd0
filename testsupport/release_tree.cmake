# Checks that the release tree holds no test program, probe, test module or
# benchmark: none of the files named in LIST (one name a line, each built by
# a test or benchmark target) lies in PRODUCT_DIR.
#   cmake -DPRODUCT_DIR=<bin> -DLIST=<file> -P release_tree.cmake
file(STRINGS ${LIST} names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no test or benchmark targets listed in ${LIST}")
endif()
set(found "")
foreach(name ${names})
  if(EXISTS "${PRODUCT_DIR}/${name}")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  list(JOIN found ", " text)
  message(FATAL_ERROR "test files in the release tree ${PRODUCT_DIR}: ${text}")
endif()
message(STATUS "${count} test and benchmark files, none in ${PRODUCT_DIR}")
