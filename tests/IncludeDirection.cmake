# Checks that includes between the source folders run one way:
#   app -> features, window, pages -> platform -> update, core (support, startup, content, router)
# Run as: cmake -DSOURCE_DIR=<folder that holds src/> -P IncludeDirection.cmake
# Every include of a folder a file's own folder may not reach is printed, and the run fails.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# folder (below src/) and the folders its files may not include
set(rules
  "support|app features window pages platform update"
  "startup|app features window pages platform update"
  "content|app features window pages platform update"
  "router|app features window pages platform update"
  "update|app features window pages platform"
  "platform|app features window pages"
  "platform/gtk|app features window pages"
  "window|app"
  "features|app"
  "pages|app")

set(faults "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  string(REPLACE " " "|" forbidden "${forbidden}")
  file(GLOB files ${SOURCE_DIR}/src/${folder}/*.h ${SOURCE_DIR}/src/${folder}/*.cpp ${SOURCE_DIR}/src/${folder}/*.inc)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${forbidden})/")
    foreach(line ${lines})
      file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
      string(STRIP "${line}" line)
      string(APPEND faults "  ${name}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

# Only the process entry includes the process entry's own headers.
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(file ${files})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  if(name MATCHES "^src/(app|support|startup|content|router|update|platform|window|features|pages)/")
    continue()  # checked above, or the entry itself
  endif()
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"app/")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(APPEND faults "  ${name}: ${line}\n")
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "includes against the layer order:\n${faults}")
endif()
message(STATUS "include direction: clean")
