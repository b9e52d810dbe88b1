# Fails when a layer of the engine includes a header of a layer above it: engine/storage may
# include nothing of engine/sql or engine/datasets, engine/sql nothing of engine/datasets.
#   cmake -DROOT=<checkout> -P tests/engine/LayerIncludes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the checkout) is not set")
endif()

# layer, then the layers above it as one regular-expression alternative.
set(rules "storage" "sql|datasets"
          "sql" "datasets")

set(found "")
set(checked 0)
list(LENGTH rules count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET rules ${i} layer)
  list(GET rules ${j} above)
  file(GLOB_RECURSE files ${ROOT}/engine/${layer}/*.h ${ROOT}/engine/${layer}/*.cpp)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](engine/|\\.\\./)(${above})/")
    file(RELATIVE_PATH rel ${ROOT} ${file})
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${rel}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no engine sources found under ${ROOT}/engine")
endif()
if(found)
  message(FATAL_ERROR "engine layers include headers of the layers above them:${found}")
endif()
message(STATUS "${checked} engine files include only their own layer and the ones below")
